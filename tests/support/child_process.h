// A program started for a test (a DNS server, an exchanger, the filter server itself), ended
// when the test ends.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace corvane::testing {

class ChildProcess {
 public:
  // Standard output goes to `out_file`, standard error to `out_file` + ".err".
  ChildProcess(std::vector<std::string> args, std::vector<std::string> env = {},
               const std::string& out_file = "/dev/null") {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string err_file = out_file == "/dev/null" ? out_file : out_file + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Sends SIGTERM and returns the exit status, or -1 when it did not end within 5 s.
  int Terminate() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// 127.0.0.1:`port`.
inline sockaddr_in LoopbackAddress(unsigned port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A loopback port free now, drawn below the kernel's range for ephemeral ports: a port from
// that range could be taken, between this call and the server's bind, by any connection or
// DNS query of a test running beside it.
inline unsigned FreePort(int type = SOCK_STREAM) {
  unsigned low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  const auto bindable = [type](unsigned port) {
    int fd = socket(AF_INET, type, 0);
    sockaddr_in addr = LoopbackAddress(port);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    socklen_t len = sizeof addr;
    if (ok && port == 0) ok = getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    close(fd);
    return ok ? ntohs(addr.sin_port) : 0u;
  };
  if (low > 11000) {
    // Never the same port twice to one test program: two drawn before either is bound.
    static std::mutex given_mutex;
    static std::set<unsigned> given;
    std::mt19937 draw(std::random_device{}());
    std::uniform_int_distribution<unsigned> pick(10000, low - 1);
    std::lock_guard lock(given_mutex);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const unsigned port = pick(draw);
      if (!given.contains(port) && bindable(port) != 0) {
        given.insert(port);
        return port;
      }
    }
  }
  return bindable(0);  // what the kernel gives
}

// Waits up to 10 s until something accepts connections on the loopback port.
inline bool WaitListening(unsigned port, int attempts = 1000) {
  for (int i = 0; i < attempts; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = LoopbackAddress(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace corvane::testing
