// TLS over another Connection (the socket, or memory in the fuzzer): OpenSSL works on memory
// buffers and every byte goes through the inner connection, so its time-outs, its cancel
// signal and its Shutdown from another thread hold for TLS as they do for plain text.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/connection.h"
#include "platform/tls_context.h"

typedef struct ssl_st SSL;

namespace corvane {

// The handshake failed; the text says why, as OpenSSL does.
struct TlsHandshakeError : ConnectionError {
  using ConnectionError::ConnectionError;
};

// A connection made secure by a handshake: TLS, or the fuzzer's stand-in that passes the
// bytes through, so the dialogue after STARTTLS is fuzzed too.
class SecureConnection : public Connection {
 public:
  virtual void Handshake(std::chrono::milliseconds timeout) = 0;
  virtual std::string Version() const = 0;
  virtual std::string Cipher() const = 0;
};

// Makes the secure connection over `inner` for one session.
using SecureConnectionMaker = std::function<std::unique_ptr<SecureConnection>(Connection& inner)>;

class TlsConnection : public SecureConnection {
 public:
  enum class Role { kServer, kClient };

  // `peer_name` (a client's only): the host name or IP address the certificate must name
  // when the context verifies.
  TlsConnection(Connection& inner, std::shared_ptr<const TlsContext> context, Role role,
                const std::string& peer_name = {});
  ~TlsConnection() override;
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // The handshake, within `timeout` in all. Throws TlsHandshakeError, or the inner
  // connection's ReadTimeout, WriteTimeout, Cancelled or ConnectionError.
  void Handshake(std::chrono::milliseconds timeout) override;

  std::size_t Read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override;
  void Write(std::string_view bytes, std::chrono::milliseconds timeout) override;
  void Shutdown() override { inner_.Shutdown(); }
  Endpoint Peer() const override { return inner_.Peer(); }
  Endpoint Local() const override { return inner_.Local(); }

  // After the handshake: "TLSv1.3", and the cipher's name.
  std::string Version() const override;
  std::string Cipher() const override;

 private:
  // Sends what OpenSSL has written. Throws as the inner Write does.
  void FlushOut(std::chrono::steady_clock::time_point deadline);
  // Gives OpenSSL what the peer sent, waiting until `deadline`; false when the peer closed.
  bool FillIn(std::chrono::steady_clock::time_point deadline);

  Connection& inner_;
  std::shared_ptr<const TlsContext> context_;
  SSL* ssl_ = nullptr;
  std::unique_ptr<char[]> piece_;  // one read of the inner connection
};

// TLS, the server's side, with `context`.
SecureConnectionMaker TlsServerMaker(std::shared_ptr<const TlsContext> context);

}  // namespace corvane
