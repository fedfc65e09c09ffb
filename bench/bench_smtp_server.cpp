// The SMTP command server with handlers that accept everything and read each message
// whole, for load measurements. Usage: bench_smtp_server PORT [SESSIONS [CERT KEY]]
// (SESSIONS: the most sessions at a time, for the many-idle-sessions bench; CERT and KEY:
// STARTTLS offered with them).
#include <csignal>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/tls_context.h"
#include "smtp/server.h"

namespace {

class AcceptAll : public corvane::SmtpServerEvents {
 public:
  bool Handles(corvane::SmtpEvent) const override { return true; }
  void OnRcptTo(corvane::SessionContext&, const std::string&, corvane::RcptVerdict& action, std::string&) override {
    action = corvane::RcptVerdict::kAccept;
  }
  void OnReceived(corvane::SessionContext&, std::string& received) override { received.clear(); }
  void OnMsgReceive(corvane::SessionContext&, corvane::ReceivedMessage& message,
                    corvane::DataVerdict& action) override {
    char buffer[65536];
    while (message.read(buffer, sizeof buffer) || message.gcount() > 0) {
    }
    action = corvane::DataVerdict::kAccepted;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_smtp_server PORT [SESSIONS]\n";
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  AcceptAll events;
  corvane::SmtpServer server(events);
  server.SetGreeting(220, "Welcome to Corvane Server 1.60");
  server.SetBinding("127.0.0.1", static_cast<unsigned>(std::stoul(argv[1])));
  if (argc > 2) server.SetSessionLimit(std::stoul(argv[2]));
  if (argc > 2) server.SetSessionsPerAddress(std::stoul(argv[2]));  // every load client is 127.0.0.1
  if (argc > 4) server.SetTls(corvane::TlsContext::ForServer(argv[3], argv[4]), false);
  server.Start();
  int signal = 0;
  sigwait(&signals, &signal);
  server.Stop();
  return 0;
}
