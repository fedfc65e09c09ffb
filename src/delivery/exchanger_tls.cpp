#include "delivery/exchanger_tls.h"

namespace corvane {

void ExchangerTls::Apply(ExchangerAccount& account) {
  const bool verify = settings_.Bool(Setting::kExchangerVerifyTls);
  const std::string ca_file = verify ? settings_.PathOf(Setting::kExchangerCaFile) : std::string();
  const std::string wanted = (verify ? "verify:" : "any:") + ca_file;
  // A certificate that must verify is worth nothing if a failed check falls back to the clear.
  account.require_tls = settings_.Bool(Setting::kExchangerRequireTls) || verify;
  std::lock_guard lock(mutex_);
  if (!context_ || made_for_ != wanted) {
    context_ = TlsContext::ForClient(!verify           ? TlsVerify::kNone
                                     : ca_file.empty() ? TlsVerify::kSystemStore
                                                       : TlsVerify::kCaFile,
                                     ca_file);
    made_for_ = wanted;
  }
  account.tls = context_;
}

}  // namespace corvane
