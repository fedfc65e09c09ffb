// Corvane: the filter server's program. Runs the SMTP command server until SIGINT or
// SIGTERM.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "server/smtp_server.h"

namespace {

struct Options {
  std::string address = "0.0.0.0";
  unsigned port = 25;
};

Options ParseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--listen" && i + 1 < argc) {
      std::string value = argv[++i];
      std::size_t colon = value.rfind(':');
      options.address = value.substr(0, colon);
      if (colon != std::string::npos) options.port = std::stoul(value.substr(colon + 1));
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread inherits the mask

  Options options;
  try {
    options = ParseArguments(argc, argv);
  } catch (const std::exception&) {
    std::cerr << "Corvane Server: --listen takes ADDRESS:PORT\n";
    return 2;
  }

  corvane::SmtpServerEvents events;
  corvane::TIdSMTPServer server(events);
  server.SetGreeting(220, "Welcome to Corvane Server 1.60");
  server.SetBinding(options.address, options.port);
  try {
    server.Start();
  } catch (const std::exception& error) {
    std::cerr << "Corvane Server: " << error.what() << "\n";
    return 1;
  }
  int received = 0;
  sigwait(&signals, &received);
  server.Stop();
  return EXIT_SUCCESS;
}
