#include "platform/tls_connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// A record is at most 16 KiB plus its overhead: one read takes a whole one.
constexpr std::size_t kReadPiece = 17 * 1024;

}  // namespace

TlsConnection::TlsConnection(Connection& inner, std::shared_ptr<const TlsContext> context, Role role,
                             const std::string& peer_name)
    : inner_(inner), context_(std::move(context)) {
  ssl_ = SSL_new(context_->Get());
  if (ssl_ == nullptr) throw ConnectionError(TlsErrorText("TLS cannot be set up"));
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (in == nullptr || out == nullptr) {
    BIO_free(in);
    BIO_free(out);
    SSL_free(ssl_);
    throw ConnectionError("TLS cannot be set up");
  }
  BIO_set_mem_eof_return(in, -1);  // no bytes yet is "wait", never the end
  SSL_set_bio(ssl_, in, out);
  if (role == Role::kServer) {
    SSL_set_accept_state(ssl_);
    return;
  }
  SSL_set_connect_state(ssl_);
  if (peer_name.empty()) return;
  in_addr v4{};
  in6_addr v6{};
  const bool is_address =
      inet_pton(AF_INET, peer_name.c_str(), &v4) == 1 || inet_pton(AF_INET6, peer_name.c_str(), &v6) == 1;
  if (!is_address) SSL_set_tlsext_host_name(ssl_, peer_name.c_str());  // SNI names hosts only
  if (context_->Verifies()) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    if (is_address) {
      X509_VERIFY_PARAM_set1_ip_asc(param, peer_name.c_str());
    } else {
      SSL_set1_host(ssl_, peer_name.c_str());
    }
  }
}

TlsConnection::~TlsConnection() { SSL_free(ssl_); }

void TlsConnection::FlushOut(Clock::time_point deadline) {
  BIO* out = SSL_get_wbio(ssl_);
  std::size_t pending = BIO_ctrl_pending(out);
  if (pending == 0) return;
  std::string bytes(pending, '\0');
  int n = BIO_read(out, bytes.data(), static_cast<int>(pending));
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  inner_.Write(bytes, Left(deadline));
}

bool TlsConnection::FillIn(Clock::time_point deadline) {
  // Not on the session's stack, whose pages stay with its thread: of this buffer only what
  // reads have filled costs memory, a page or two for a session that sends commands.
  if (!piece_) piece_ = std::make_unique_for_overwrite<char[]>(kReadPiece);
  std::size_t n = inner_.Read(piece_.get(), kReadPiece, Left(deadline));
  if (n == 0) return false;
  BIO_write(SSL_get_rbio(ssl_), piece_.get(), static_cast<int>(n));
  return true;
}

void TlsConnection::Handshake(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  ERR_clear_error();
  while (true) {
    int rc = SSL_do_handshake(ssl_);
    int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
    // Whatever it wrote goes first: an alert tells the peer why, a flight asks for the next.
    FlushOut(deadline);
    if (error == SSL_ERROR_NONE) return;
    if (error == SSL_ERROR_WANT_READ) {
      if (!FillIn(deadline)) throw TlsHandshakeError("the peer closed the connection during the TLS handshake");
      continue;
    }
    if (error == SSL_ERROR_WANT_WRITE) continue;
    std::string reason = TlsErrorText("TLS handshake failed");
    if (SSL_get_verify_result(ssl_) != X509_V_OK) {
      reason = std::string("certificate not trusted: ") + X509_verify_cert_error_string(SSL_get_verify_result(ssl_));
    }
    throw TlsHandshakeError(reason);
  }
}

std::size_t TlsConnection::Read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  ERR_clear_error();
  while (true) {
    std::size_t got = 0;
    int rc = SSL_read_ex(ssl_, buffer, size, &got);
    if (rc == 1) return got;
    int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;  // the peer's close_notify
    if (error == SSL_ERROR_WANT_READ) {
      FlushOut(deadline);  // a key update's answer, say
      if (!FillIn(deadline)) return 0;
      continue;
    }
    if (error == SSL_ERROR_WANT_WRITE) {
      FlushOut(deadline);
      continue;
    }
    throw ConnectionError(TlsErrorText("TLS read failed"));
  }
}

void TlsConnection::Write(std::string_view bytes, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  ERR_clear_error();
  while (!bytes.empty()) {
    std::size_t written = 0;
    // Into memory: it always takes everything, then goes out as one write of the socket.
    if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1) {
      throw ConnectionError(TlsErrorText("TLS write failed"));
    }
    bytes.remove_prefix(written);
  }
  FlushOut(deadline);
}

SecureConnectionMaker TlsServerMaker(std::shared_ptr<const TlsContext> context) {
  return [context = std::move(context)](Connection& inner) -> std::unique_ptr<SecureConnection> {
    return std::make_unique<TlsConnection>(inner, context, TlsConnection::Role::kServer);
  };
}

std::string TlsConnection::Version() const { return SSL_get_version(ssl_); }

std::string TlsConnection::Cipher() const {
  const char* name = SSL_get_cipher_name(ssl_);
  return name != nullptr ? name : "";
}

}  // namespace corvane
