#include "platform/process_setup.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace corvane {

void SetUpProcess() {
  ::umask(027);
  // A closed standard output or a vanished peer is an error on that write, not the end of
  // the program.
  ::signal(SIGPIPE, SIG_IGN);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::optional<unsigned> ReadUmask() {
  // umask() both reads and sets, which would race with files other threads create.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    char* end = nullptr;
    const unsigned long mask = std::strtoul(line.c_str() + 6, &end, 8);
    if (end == line.c_str() + 6 || mask > 0777) return std::nullopt;
    return static_cast<unsigned>(mask);
  }
  return std::nullopt;
}

unsigned CurrentUmask() { return ReadUmask().value_or(022); }

}  // namespace corvane
