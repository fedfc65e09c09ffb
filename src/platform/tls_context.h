// The TLS settings one side of many connections shares (OpenSSL's SSL_CTX): TLS 1.2 and 1.3
// only, the system's cipher policy, no compression, no renegotiation.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace corvane {

// A certificate, key or CA file that cannot be used; the text names the file and says why.
struct TlsSetupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How a client checks the server's certificate.
enum class TlsVerify {
  kNone,         // opportunistic: any certificate, the bytes still encrypted
  kSystemStore,  // against the system's trusted authorities
  kCaFile,       // against the authorities of one PEM file
};

class TlsContext {
 public:
  // The server side: a certificate chain and its private key (PEM), checked to match.
  // Throws TlsSetupError.
  static std::shared_ptr<const TlsContext> ForServer(const std::string& certificate_file, const std::string& key_file);
  // The client side. Throws TlsSetupError when the CA file cannot be read.
  static std::shared_ptr<const TlsContext> ForClient(TlsVerify verify, const std::string& ca_file = {});

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* Get() const { return context_; }
  bool Verifies() const { return verifies_; }

 private:
  TlsContext(SSL_CTX* context, bool verifies) : context_(context), verifies_(verifies) {}

  SSL_CTX* context_;
  bool verifies_;
};

// OpenSSL's words for its newest errors of this thread (the queue emptied), or `fallback`.
std::string TlsErrorText(const std::string& fallback);

}  // namespace corvane
