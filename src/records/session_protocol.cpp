/*
 * Appends the traffic entries of all sessions to one file behind a mutex, and turns the events of
 * one session into such entries. The factory makes a recorder per connection; the recorder formats
 * a line and Append writes it, opening the file if needed. Failure text is gathered under the lock
 * and told after its release, so the callback may use the protocol itself.
 */
#include "records/session_protocol.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/link_free_files.h"

namespace corvane {

SessionProtocol::SessionProtocol(std::string file_name, std::function<void(const std::string&)> on_error)
    : on_error_(std::move(on_error)), file_name_(std::move(file_name)) {}

SessionProtocol::~SessionProtocol() = default;

// The caller holds mutex_. `failure` is left untouched when the file is open or the same text was
// already told.
bool SessionProtocol::OpenLocked(std::string& failure) {
  if (fd_) return true;
  // Never through a link: a link planted under tomorrow's name must not get the traffic.
  fd_ = OpenFile(file_name_, O_WRONLY | O_APPEND | O_CREAT);
  if (fd_) {
    // A successful open forgets the last message, so the same failure later is told again.
    told_.clear();
    return true;
  }
  std::string text = "Session protocol not written to " + file_name_ + ": " + FileErrorText(errno);
  if (text != told_) failure = told_ = text;
  return false;
}

void SessionProtocol::Tell(const std::string& failure) const {
  if (!failure.empty() && on_error_) on_error_(failure);
}

void SessionProtocol::Append(std::string_view entry) {
  std::string failure;
  {
    std::lock_guard lock(mutex_);
    if (OpenLocked(failure)) WriteAll(fd_.Get(), entry);  // a full disk costs this entry only
  }
  Tell(failure);
}

void SessionProtocol::SwitchTo(const std::string& file_name) {
  std::string failure;
  {
    std::lock_guard lock(mutex_);
    // Closed first: with the old descriptor still held, OpenLocked would return at once and
    // entries would go on into the old file.
    fd_.Reset();
    file_name_ = file_name;
    OpenLocked(failure);
  }
  Tell(failure);
}

std::string SessionProtocol::FileName() const {
  std::lock_guard lock(mutex_);
  return file_name_;
}

bool SessionProtocol::IsOpen() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(fd_);
}

std::string EscapeLineBreaks(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    // The pair is tested before the single CR: "a\r\nb\r" gives "a<EOL>b<CR>". The bound check
    // keeps a CR at the very end from reading past the view.
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      out += "<EOL>";
      ++i;
    } else if (c == '\r') {
      out += "<CR>";
    } else if (c == '\n') {
      out += "<LF>";
    } else {
      out += c;
    }
  }
  return out;
}

SessionProtocolRecorder::SessionProtocolRecorder(SessionProtocol& protocol, const NameStamps& stamps,
                                                 const Endpoint& peer)
    : protocol_(protocol), stamps_(stamps), peer_(peer.ip + ":" + std::to_string(peer.port)) {}

void SessionProtocolRecorder::Entry(std::string_view kind, std::string_view rest) {
  std::string line = peer_ + " " + std::string(kind) + " " + std::string(rest) + "\r\n";
  protocol_.Append(line);
}

void SessionProtocolRecorder::Connected() { Entry("Stat", "Connected."); }

void SessionProtocolRecorder::Received(std::string_view bytes) {
  Entry("Recv", stamps_.Now() + ": " + EscapeLineBreaks(bytes));
}

void SessionProtocolRecorder::ReceivedMasked(std::string_view shown) {
  // The mask has a fixed length, so the entry does not tell how long the hidden part was.
  Entry("Recv", stamps_.Now() + ": " + EscapeLineBreaks(shown) + std::string(kMask));
}

void SessionProtocolRecorder::Sent(std::string_view bytes) {
  Entry("Sent", stamps_.Now() + ": " + EscapeLineBreaks(bytes));
}

void SessionProtocolRecorder::Disconnected() { Entry("Stat", "Disconnected."); }

void SessionProtocolRecorder::Noted(std::string_view text) { Entry("Stat", EscapeLineBreaks(text)); }

SmtpServer::TrafficLogFactory SessionProtocolFactory(SessionProtocol& protocol, const SettingsModel& settings,
                                                     const NameStamps& stamps) {
  // Captured by reference: all three objects must outlive the factory and the recorders it makes.
  return [&protocol, &settings, &stamps](const Endpoint& peer) -> std::unique_ptr<SessionTrafficLog> {
    if (!settings.Bool(Setting::kSessionProtocol)) return nullptr;
    return std::make_unique<SessionProtocolRecorder>(protocol, stamps, peer);
  };
}

}  // namespace corvane
