#include "watchdog/process_count.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>

namespace corvane::watchdog {

namespace {

// The kernel keeps a program's name to this many characters.
constexpr std::size_t kNameLength = 15;

// Empty when the file is gone (the process ended meanwhile); throws when it may not be
// read (/proc mounted with hidepid): then the list cannot be told.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in && errno == EACCES) throw std::system_error(errno, std::generic_category(), path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The state letter of /proc/<pid>/stat stands after the name's closing parenthesis (the
// name itself may hold blanks and parentheses).
char ProcessState(const std::string& proc_folder, const std::string& pid) {
  std::string stat = ReadFirstLine(proc_folder + "/" + pid + "/stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '?';
  return stat[close + 2];
}

// Throws when the process list is mounted to hide other users' processes (hidepid other
// than 0): a server started by another user would not be seen.
void RefuseHiddenProcesses(const std::string& proc_folder) {
  std::ifstream mounts(proc_folder + "/self/mounts");
  std::string device, point, type, options;
  bool hidden = false;
  while (mounts >> device >> point >> type >> options) {
    mounts.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (type != "proc" || point != proc_folder) continue;
    std::size_t at = options.find("hidepid=");
    std::string value = at == std::string::npos ? "0" : options.substr(at + 8, options.find(',', at) - at - 8);
    hidden = value != "0" && value != "off";  // the last mount on the folder is the one seen
  }
  if (hidden) throw std::system_error(EACCES, std::generic_category(), proc_folder + " (hidepid)");
}

}  // namespace

std::string AnsiUpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) {
      b -= 0x20;
    } else if (b == 0x9A || b == 0x9C || b == 0x9E) {  // š œ ž
      b -= 0x10;
    } else if (b == 0xFF) {  // ÿ
      b = 0x9F;
    }
    c = static_cast<char>(b);
  }
  return upper;
}

int CountProcessesNamed(std::string_view name, const std::string& proc_folder) {
  const std::string target = AnsiUpperCase(name.substr(0, kNameLength));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(proc_folder.c_str()), closedir);
  if (!dir) throw std::system_error(errno, std::generic_category(), proc_folder);
  // A folder without "self" is no process list (proc not mounted): zero would be a guess.
  if (access((proc_folder + "/self").c_str(), F_OK) != 0) {
    throw std::system_error(errno, std::generic_category(), proc_folder + "/self");
  }
  RefuseHiddenProcesses(proc_folder);
  int count = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throw std::system_error(errno, std::generic_category(), proc_folder);
      break;
    }
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends between the listing and the read leaves an empty name.
    std::string comm = ReadFirstLine(std::string(proc_folder).append("/").append(pid).append("/comm"));
    comm = comm.substr(0, comm.find('\0'));
    if (AnsiUpperCase(comm) != target) continue;
    if (ProcessState(proc_folder, pid) == 'Z') continue;
    ++count;
  }
  return count;
}

}  // namespace corvane::watchdog
