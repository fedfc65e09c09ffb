#include "platform/tls_context.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <optional>
#include <system_error>

#include "platform/whole_file.h"

namespace corvane {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// A PEM file is small; anything larger than this is no certificate chain or key.
constexpr std::uint64_t kPemFileLimit = 1024 * 1024;

std::string ReadPem(const std::string& path, const std::string& what) {
  try {
    std::optional<std::string> text = ReadFileFollowingLinks(path, kPemFileLimit);
    if (!text) throw TlsSetupError("Cannot use the TLS " + what + " \"" + path + "\": no such file");
    return *text;
  } catch (const std::system_error& error) {
    throw TlsSetupError("Cannot use the TLS " + what + ": " + error.what());
  }
}

// A key sealed with a passphrase is not taken: OpenSSL would ask for it on the terminal and
// the start would wait for an answer nobody gives.
int NoPassphrase(char*, int, int, void*) { return 0; }

// The private key's text is wiped from memory once it is parsed.
struct WipedText {
  std::string text;
  ~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }
};

SSL_CTX* NewContext(const SSL_METHOD* method) {
  SSL_CTX* context = SSL_CTX_new(method);
  if (context == nullptr) throw TlsSetupError(TlsErrorText("TLS cannot be set up"));
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // An idle session keeps no record buffers: thousands of them stay cheap.
  SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
  return context;
}

}  // namespace

std::string TlsErrorText(const std::string& fallback) {
  std::string text;
  while (unsigned long error = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(error, line, sizeof line);
    text = line;  // the last is the nearest to the cause's report
  }
  return text.empty() ? fallback : text;
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

std::shared_ptr<const TlsContext> TlsContext::ForServer(const std::string& certificate_file,
                                                        const std::string& key_file) {
  ERR_clear_error();
  SSL_CTX* context = NewContext(TLS_server_method());
  std::shared_ptr<const TlsContext> owned(new TlsContext(context, false));
  // Read as every other file is (bounded, never a FIFO), then handed over from memory.
  const std::string chain = ReadPem(certificate_file, "certificate");
  Bio chain_bio(BIO_new_mem_buf(chain.data(), static_cast<int>(chain.size())));
  X509* certificate = chain_bio ? PEM_read_bio_X509_AUX(chain_bio.get(), nullptr, NoPassphrase, nullptr) : nullptr;
  const bool used = certificate != nullptr && SSL_CTX_use_certificate(context, certificate) == 1;
  X509_free(certificate);
  if (!used) {
    throw TlsSetupError("Cannot use the TLS certificate \"" + certificate_file +
                        "\": " + TlsErrorText("no certificate"));
  }
  while (X509* link = PEM_read_bio_X509(chain_bio.get(), nullptr, NoPassphrase, nullptr)) {
    if (SSL_CTX_add0_chain_cert(context, link) != 1) {
      X509_free(link);
      throw TlsSetupError("Cannot use the TLS certificate \"" + certificate_file + "\": " + TlsErrorText("bad chain"));
    }
  }
  ERR_clear_error();  // the end of the chain reads as an error
  const WipedText key_text{ReadPem(key_file, "key")};
  Bio key_bio(BIO_new_mem_buf(key_text.text.data(), static_cast<int>(key_text.text.size())));
  EVP_PKEY* key = key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, NoPassphrase, nullptr) : nullptr;
  if (key == nullptr) {
    ERR_clear_error();
    throw TlsSetupError("Cannot use the TLS key \"" + key_file +
                        "\": no private key in it, or one sealed with a passphrase (not supported)");
  }
  const bool key_used = SSL_CTX_use_PrivateKey(context, key) == 1;
  EVP_PKEY_free(key);
  if (!key_used || SSL_CTX_check_private_key(context) != 1) {
    ERR_clear_error();
    throw TlsSetupError("The TLS key \"" + key_file + "\" does not match the certificate \"" + certificate_file + "\"");
  }
  return owned;
}

std::shared_ptr<const TlsContext> TlsContext::ForClient(TlsVerify verify, const std::string& ca_file) {
  ERR_clear_error();
  SSL_CTX* context = NewContext(TLS_client_method());
  std::shared_ptr<const TlsContext> owned(new TlsContext(context, verify != TlsVerify::kNone));
  if (verify == TlsVerify::kSystemStore && SSL_CTX_set_default_verify_paths(context) != 1) {
    throw TlsSetupError("Cannot read the system's trusted authorities: " + TlsErrorText("unreadable"));
  }
  if (verify == TlsVerify::kCaFile) {
    const std::string authorities = ReadPem(ca_file, "CA file");
    Bio bio(BIO_new_mem_buf(authorities.data(), static_cast<int>(authorities.size())));
    int added = 0;
    while (X509* authority = bio ? PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr) {
      added += X509_STORE_add_cert(SSL_CTX_get_cert_store(context), authority) == 1 ? 1 : 0;
      X509_free(authority);
    }
    ERR_clear_error();  // the end of the file reads as an error
    if (added == 0) throw TlsSetupError("Cannot use the TLS CA file \"" + ca_file + "\": no certificate in it");
  }
  SSL_CTX_set_verify(context, verify == TlsVerify::kNone ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
  return owned;
}

}  // namespace corvane
