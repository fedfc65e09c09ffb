#include "app/headless.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "platform/control_loop.h"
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

// Message boxes and diagnostics as lines on standard error, written by a thread of their
// own so that no session thread ever waits for the output.
class StderrNotices : public OperatorNotices {
 public:
  void Show(const std::string& text) override { writer_.Post("Corvane Server: " + text); }
  void ShowError(const std::string& text) override { writer_.Post("Corvane Server: " + text); }
  void Diagnostic(const std::string& line) override { writer_.Post("Corvane: " + line); }

 private:
  AsyncLineWriter writer_{STDERR_FILENO};
};

// The status lines and labels are the headless program's log on standard output.
class LogObserver : public ModelObserver {
 public:
  void TextChanged(ModelItem, const std::string& value) override { writer_.Post(value); }

 private:
  AsyncLineWriter writer_{STDOUT_FILENO};
};

class LoopSweepTimer : public SweepTimer {
 public:
  LoopSweepTimer(ControlLoop& loop, std::chrono::milliseconds interval) : loop_(loop), interval_(interval) {}
  void SetTick(ControlLoop::Task tick) { tick_ = std::move(tick); }
  void SetRunning(bool running) override {
    if (id_ != 0) loop_.StopTimer(id_);
    id_ = running ? loop_.StartTimer(interval_, tick_) : 0;
  }

 private:
  ControlLoop& loop_;
  std::chrono::milliseconds interval_;
  ControlLoop::Task tick_;
  ControlLoop::TimerId id_ = 0;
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
  StderrNotices notices;
  LogObserver log;
  ControlLoop loop([&notices](const std::string& text) { notices.ShowError(StandardErrorText(text)); });
  LoopSweepTimer sweep_timer(loop, *sweep_interval);

  FilterServerOptions server_options;
  server_options.program_folder = ProgramFolder(options.home);
  std::error_code ignored;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ignored);
  server_options.lookup_tool = (exe.parent_path() / "corvane-lookup").string();
  server_options.secret_key_file = SecretBox::DefaultKeyFile().string();
  server_options.show_protocol_views = false;  // nothing shows them

  std::optional<FilterServer> created;
  try {
    created.emplace(server_options, notices, sweep_timer, &log);
  } catch (const std::exception& error) {
    notices.ShowError(StandardErrorText(error.what()));
    return EXIT_FAILURE;
  }
  FilterServer& server = *created;
  sweep_timer.SetTick([&server] { server.Timer2Timer(); });

  ControlLoop::TimerId startup = 0;
  startup = loop.StartTimer(*startup_delay, [&] {
    loop.StopTimer(startup);  // fires once
    server.StartupSequence();
  });

  std::thread signal_thread([&] {
    int received = 0;
    sigwait(&signals, &received);
    server.RequestExit();  // a sweep waiting on the exchanger lets go at once
    loop.Post([&] {
      server.ExitProgram();
      loop.Quit();
    });
  });
  loop.Run();
  signal_thread.join();
  return EXIT_SUCCESS;
}

}  // namespace corvane
