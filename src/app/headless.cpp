#include "app/headless.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "model/model.h"
#include "platform/line_writer.h"
#include "platform/secret_box.h"
#include "platform/whole_number.h"
#include "server/filter_server.h"

namespace corvane {

namespace {

// A test's shortened delay: a whole number of milliseconds, at least `minimum`.
std::optional<std::chrono::milliseconds> EnvMilliseconds(const char* name, long fallback, long minimum) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::chrono::milliseconds(fallback);
  std::optional<std::int32_t> number = ParseWholeNumber(value);
  if (!number || *number < minimum) {
    std::cerr << "Corvane: " << name << " must be a whole number of milliseconds, at least " << minimum
              << " (it is \"" << value << "\")\n";
    return std::nullopt;
  }
  return std::chrono::milliseconds(*number);
}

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
      default: break;
    }
  }
  void Error(const std::string& text) { err_.Post("Corvane Server: " + text); }

 private:
  AsyncLineWriter out_{STDOUT_FILENO};
  AsyncLineWriter err_{STDERR_FILENO};
};

}  // namespace

int RunHeadless(const HeadlessOptions& options) {
  std::optional<std::chrono::milliseconds> sweep_interval = EnvMilliseconds("CORVANE_SWEEP_MS", 120000, 1);
  std::optional<std::chrono::milliseconds> startup_delay = EnvMilliseconds("CORVANE_STARTUP_MS", 4000, 0);
  if (!sweep_interval || !startup_delay) return 2;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every later thread inherits the mask

  // The writers live longest: the server's last words go through them.
  LogWriter log;
  Model model;
  Model::Subscription subscription = model.Subscribe([&log](const ModelEvent& event) { log.Show(event); });

  FilterServerOptions server_options;
  server_options.program_folder = ProgramFolder(options.home);
  std::error_code ignored;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ignored);
  server_options.lookup_tool = (exe.parent_path() / "corvane-lookup").string();
  server_options.secret_key_file = SecretBox::DefaultKeyFile().string();
  server_options.show_protocol_views = false;  // nothing shows them
  server_options.startup_delay = *startup_delay;
  server_options.sweep_interval = *sweep_interval;

  std::optional<FilterServer> server;
  try {
    server.emplace(server_options, model);
  } catch (const std::exception& error) {
    log.Error(StandardErrorText(error.what()));
    return EXIT_FAILURE;
  }
  server->Start();
  int received = 0;
  sigwait(&signals, &received);
  server->Exit();  // a sweep waiting on the exchanger lets go at once
  server.reset();
  return EXIT_SUCCESS;
}

}  // namespace corvane
