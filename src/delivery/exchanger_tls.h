// The TLS side of the exchanger's account as the settings say it: STARTTLS whenever offered,
// required or not, the certificate checked or not. The client context is made once for each
// change of those settings, since reading the system's authorities is costly.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "delivery/exchanger_client.h"
#include "records/settings_model.h"

namespace corvane {

class ExchangerTls {
 public:
  explicit ExchangerTls(const SettingsModel& settings) : settings_(settings) {}

  // Sets account.tls and account.require_tls. Throws TlsSetupError when the CA file, or
  // the system's authorities, cannot be used. Any thread.
  void Apply(ExchangerAccount& account);

 private:
  const SettingsModel& settings_;
  std::mutex mutex_;      // guards made_for_ and context_
  std::string made_for_;  // the settings context_ was made for
  std::shared_ptr<const TlsContext> context_;
};

}  // namespace corvane
