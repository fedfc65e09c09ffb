#include "app/headless.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/control_loop.h"
#include "platform/secret_box.h"
#include "server/filter_server.h"

namespace corvane {

namespace {

std::chrono::milliseconds EnvMilliseconds(const char* name, long fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::chrono::milliseconds(fallback);
  return std::chrono::milliseconds(std::strtol(value, nullptr, 10));
}

class StderrNotices : public OperatorNotices {
 public:
  void Show(const std::string& text) override { Print(text); }
  void ShowError(const std::string& text) override { Print(text); }

 private:
  void Print(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::cerr << "Corvane Server: " << text << std::endl;
  }
  std::mutex mutex_;  // guards std::cerr between threads
};

// The status lines and labels are the headless program's log.
class LogObserver : public ModelObserver {
 public:
  void TextChanged(ModelItem, const std::string& value) override {
    std::lock_guard lock(mutex_);
    std::cout << value << std::endl;
  }

 private:
  std::mutex mutex_;  // guards std::cout between threads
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
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every later thread inherits the mask

  ControlLoop loop;
  StderrNotices notices;
  LogObserver log;
  LoopSweepTimer sweep_timer(loop, EnvMilliseconds("CORVANE_SWEEP_MS", 120000));

  FilterServerOptions server_options;
  server_options.program_folder = ProgramFolder(options.home);
  std::error_code ignored;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ignored);
  server_options.lookup_tool = (exe.parent_path() / "corvane-lookup").string();
  server_options.secret_key_file = SecretBox::DefaultKeyFile().string();

  FilterServer server(server_options, notices, sweep_timer, &log);
  sweep_timer.SetTick([&server] { server.Timer2Timer(); });

  ControlLoop::TimerId startup = 0;
  startup = loop.StartTimer(EnvMilliseconds("CORVANE_STARTUP_MS", 4000), [&] {
    loop.StopTimer(startup);  // fires once
    server.StartupSequence();
  });

  std::thread signal_thread([&] {
    int received = 0;
    sigwait(&signals, &received);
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
