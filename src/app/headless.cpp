#include "app/headless.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>

#include "model/model.h"
#include "platform/line_writer.h"
#include "server/filter_server.h"
#include "server/server_control.h"

namespace corvane {

namespace {

// The model's announcements as the headless program's log: status lines and labels on
// standard output, message boxes and diagnostics on standard error. Each stream has a writer
// thread of its own, so no session thread ever waits for the output.
class LogWriter {
 public:
  void Show(const ModelEvent& event) {
    switch (event.type) {
      case ModelEvent::Type::kTextChanged: out_.Post(event.text); break;
      case ModelEvent::Type::kMessage:
      case ModelEvent::Type::kErrorReport: err_.Post("Corvane Server: " + event.text); break;
      case ModelEvent::Type::kDiagnostic: err_.Post("Corvane: " + event.text); break;
      case ModelEvent::Type::kUpdateNotice: UpdateNotice(event.text); break;
      default: break;
    }
  }
  void Error(const std::string& text) { err_.Post("Corvane Server: " + text); }
  void SetDownloadAddress(std::string address) { download_ = std::move(address); }

 private:
  // The update notice window's texts, as lines.
  void UpdateNotice(const std::string& reply) {
    err_.Post("Corvane Server: A newer Version of Corvane is available ! Your Version is: " +
              std::string(kProgramVersion));
    std::size_t start = 0;
    while (start < reply.size()) {
      std::size_t end = reply.find("\r\n", start);
      if (end == std::string::npos) end = reply.size();
      // The update server's words reach a terminal or the journal: no control characters.
      std::string line = reply.substr(start, end - start);
      for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
      }
      err_.Post("Corvane Server: The newer Version is: " + line);
      start = end + 2;
    }
    err_.Post("Corvane Server: Download: " + download_);
  }

  std::string download_;
  AsyncLineWriter out_{STDOUT_FILENO};
  AsyncLineWriter err_{STDERR_FILENO};
};

}  // namespace

int RunHeadless(const FilterServerOptions& server_options) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every later thread inherits the mask

  // The writers live longest: the server's last words go through them.
  LogWriter log;
  Model model;
  Model::Subscription subscription = model.Subscribe([&log](const ModelEvent& event) { log.Show(event); });

  // A start that fails ends the program with status 1, so a service manager sees it and
  // can start it again; a server left stopped by its setting is no failure.
  std::atomic<bool> start_failed{false};
  FilterServerOptions options = server_options;
  options.startup_ended = [&start_failed](bool started) {
    if (started) return;
    start_failed = true;
    kill(getpid(), SIGTERM);  // to the process: the sigwait below takes it
  };
  std::optional<FilterServer> server;
  try {
    server.emplace(options, model);
  } catch (const std::exception& error) {
    log.Error(StandardErrorText(error.what()));
    return EXIT_FAILURE;
  }
  log.SetDownloadAddress(server->version_check().DownloadAddress());
  server->Start();
  int received = 0;
  sigwait(&signals, &received);
  server->Exit();  // a sweep waiting on the exchanger lets go at once
  server.reset();
  if (start_failed) {
    log.Error("The server did not start; Corvane ends.");
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace corvane
