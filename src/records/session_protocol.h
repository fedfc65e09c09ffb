// The session protocol: one daily file of SMTP traffic, shared by all sessions under one
// lock, and the recorder that a session gets when recording was on at its connect.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "records/name_stamps.h"
#include "records/settings_model.h"
#include "smtp/server.h"

namespace corvane {

class SessionProtocol {
 public:
  // `on_error` hears, once for each file and error, why the file cannot be opened (a link
  // planted in its place, say); never under the protocol's lock.
  explicit SessionProtocol(std::string file_name, std::function<void(const std::string&)> on_error = {});
  ~SessionProtocol();
  SessionProtocol(const SessionProtocol&) = delete;
  SessionProtocol& operator=(const SessionProtocol&) = delete;

  // Appends one whole entry (its CR LF included). The file is opened at the first entry and
  // kept open; an entry that cannot be written is lost, and the next one tries again.
  void Append(std::string_view entry);

  // Closes the file and continues in `file_name`, opened (created empty) at once.
  void SwitchTo(const std::string& file_name);

  std::string FileName() const;
  bool IsOpen() const;

 private:
  // Opens the file when it is not open; the words of a new failure in `failure`.
  bool OpenLocked(std::string& failure);
  void Tell(const std::string& failure) const;

  const std::function<void(const std::string&)> on_error_;
  mutable std::mutex mutex_;  // guards file_name_, fd_ and told_
  std::string file_name_;
  UniqueFd fd_;
  std::string told_;  // the last failure said, so a failing file is said once
};

// The four kinds of entries of one session, each beginning with the peer's ip:port.
class SessionProtocolRecorder : public SessionTrafficLog {
 public:
  static constexpr std::string_view kMask = "********";

  SessionProtocolRecorder(SessionProtocol& protocol, const NameStamps& stamps, const Endpoint& peer);

  void Connected() override;
  void Received(std::string_view bytes) override;
  void ReceivedMasked(std::string_view shown) override;
  void Sent(std::string_view bytes) override;
  void Disconnected() override;
  void Noted(std::string_view text) override;

 private:
  void Entry(std::string_view kind, std::string_view rest);

  SessionProtocol& protocol_;
  const NameStamps& stamps_;
  std::string peer_;
};

// CR LF as "<EOL>", then each other CR as "<CR>" and LF as "<LF>".
std::string EscapeLineBreaks(std::string_view bytes);

// Records a session when the "Active" box of the session protocol is on at its connect.
SmtpServer::TrafficLogFactory SessionProtocolFactory(SessionProtocol& protocol, const SettingsModel& settings,
                                                     const NameStamps& stamps);

}  // namespace corvane
