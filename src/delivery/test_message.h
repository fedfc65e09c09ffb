// The operator's test message: composed from the fields of the "Exchanger Test" page and
// sent with the sweep's client and the exchanger settings, or loaded from a .eml file into
// those fields. Every send writes its outcome to the exchanger protocol.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "delivery/exchanger_client.h"
#include "delivery/exchanger_tls.h"
#include "model/model.h"
#include "platform/cancel_signal.h"
#include "platform/clock.h"
#include "platform/time_formats.h"
#include "records/exchanger_protocol.h"
#include "records/name_stamps.h"
#include "records/settings_model.h"

namespace corvane {

// The page's fields, in the core's code page; `body` one entry per line.
struct TestMessageFields {
  std::string from;
  std::string to;  // a comma-separated address list, display names allowed
  std::string subject;
  std::vector<std::string> body;
};

struct ComposedTestMessage {
  std::string sender;
  std::vector<std::string> recipients;
  std::string text;  // as it goes after DATA, dot-stuffed, without the end line
};

// "Sun, 13 Dec 2026 05:30:40 +0100" for a local time with its offset from GMT.
std::string InternetDate(const std::tm& local);

// The header lines From, Subject, To, Sender, Date (empty ones left out, text outside
// US-ASCII as encoded words), an empty line, the body lines and one more empty line.
ComposedTestMessage ComposeTestMessage(const TestMessageFields& fields, const std::tm& date);

class TestMessageTool {
 public:
  TestMessageTool(const SettingsModel& settings, const NameStamps& stamps, const Clock& clock,
                  const TimeFormats& formats, ExchangerProtocol& protocol, Model& model, ExchangerTimeouts timeouts,
                  const CancelSignal& cancel);

  // "Send": the port must be a whole number (else ConversionError, nothing sent or
  // written); `show_date` gets the date-time text of the send before it starts. The
  // outcome goes to the exchanger protocol, never to a message box; the reason of a
  // failure, and each recipient the exchanger did not take, to a diagnostic line.
  // Returns the exchanger protocol line of the outcome.
  std::string SendTestMessage(const TestMessageFields& fields,
                              const std::function<void(const std::string&)>& show_date);

  // "Load": the file by the loading rules, without the lone-dot rewrite; the date as a
  // date-time text (the zero date for none). Throws std::runtime_error naming the file.
  struct Loaded {
    std::string date, to, from, subject;
    std::vector<std::string> body;
  };
  Loaded LoadTestMessage(const std::string& path) const;

 private:
  const SettingsModel& settings_;
  ExchangerTls exchanger_tls_{settings_};
  const NameStamps& stamps_;
  const Clock& clock_;
  const TimeFormats& formats_;
  ExchangerProtocol& protocol_;
  Model& model_;
  const ExchangerTimeouts timeouts_;
  const CancelSignal& cancel_;
};

}  // namespace corvane
