// Feeds arbitrary client bytes, cut into network chunks, through a whole SMTP session: the
// command dispatcher, AUTH LOGIN, message reading and every verdict must hold up.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <string>

#include "smtp/session.h"
#include "support/memory_connection.h"

namespace {

class FuzzEvents : public corvane::SmtpServerEvents {
 public:
  explicit FuzzEvents(std::uint8_t knobs) : knobs_(knobs) {}
  bool Handles(corvane::SmtpEvent event) const override { return (knobs_ >> static_cast<int>(event) & 1) != 0; }
  void OnUserLogin(corvane::SessionContext&, const std::string& user, const std::string&, bool& ok) override {
    ok = user.size() % 2 == 1;
  }
  void OnMailFrom(corvane::SessionContext&, const std::string& address, corvane::MailFromVerdict& action) override {
    action = static_cast<corvane::MailFromVerdict>(address.size() % 3);
  }
  void OnRcptTo(corvane::SessionContext&, const std::string& address, corvane::RcptVerdict& action,
                std::string& forward) override {
    action = static_cast<corvane::RcptVerdict>(address.size() % 11);
    forward = address;
  }
  void OnReceived(corvane::SessionContext&, std::string& received) override {
    if ((knobs_ & 8) == 0) received.clear();
  }
  void OnMsgReceive(corvane::SessionContext&, corvane::ReceivedMessage& message,
                    corvane::DataVerdict& action) override {
    std::string body{std::istreambuf_iterator<char>(message), std::istreambuf_iterator<char>()};
    action = static_cast<corvane::DataVerdict>(body.size() % 8);
  }

 private:
  std::uint8_t knobs_;
};

// STARTTLS without cryptography: the bytes pass through, so what follows the handshake (the
// session starting over, AUTH now offered) is fuzzed as any other state.
class PlainSecureConnection : public corvane::SecureConnection {
 public:
  explicit PlainSecureConnection(corvane::Connection& inner) : inner_(inner) {}
  void Handshake(std::chrono::milliseconds) override {}
  std::string Version() const override { return "TLSv1.3"; }
  std::string Cipher() const override { return "FUZZ"; }
  std::size_t Read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override {
    return inner_.Read(buffer, size, timeout);
  }
  void Write(std::string_view bytes, std::chrono::milliseconds timeout) override { inner_.Write(bytes, timeout); }
  void Shutdown() override { inner_.Shutdown(); }
  corvane::Endpoint Peer() const override { return inner_.Peer(); }
  corvane::Endpoint Local() const override { return inner_.Local(); }

 private:
  corvane::Connection& inner_;
};

// The session protocol's recorder, so the masking of credentials runs too: what it is
// shown must be bytes the client sent, cut where a mask begins.
class FuzzLog : public corvane::SessionTrafficLog {
 public:
  void Connected() override {}
  void Received(std::string_view bytes) override { seen_ += bytes.size(); }
  void ReceivedMasked(std::string_view shown) override { seen_ += shown.size(); }
  void Sent(std::string_view bytes) override { sent_ += bytes.size(); }
  void Disconnected() override {}

 private:
  std::size_t seen_ = 0;
  std::size_t sent_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint8_t knobs = data[0];
  std::size_t chunk = 1 + data[1] % 64;
  std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  std::deque<std::string> chunks;
  for (std::size_t at = 0; at < input.size(); at += chunk) chunks.push_back(input.substr(at, chunk));

  corvane::testing::MemoryConnection connection(std::move(chunks));
  corvane::SmtpSessionSettings settings;
  settings.greeting.code = 220;
  settings.greeting.SetText("Welcome to Corvane Server 1.60");
  FuzzEvents events(knobs);
  settings.max_message_size = (knobs & 16) != 0 ? 512 : 0;
  if ((knobs & 64) != 0) {
    settings.tls = [](corvane::Connection& inner) { return std::make_unique<PlainSecureConnection>(inner); };
    settings.auth_needs_tls = (knobs & 128) != 0;
  }
  std::unique_ptr<corvane::SessionTrafficLog> log;
  if ((knobs & 32) != 0) log = std::make_unique<FuzzLog>();
  corvane::SmtpSession session(connection, settings, events, std::move(log));
  session.Run();  // must return: no throw, no hang, no crash
  return 0;
}
