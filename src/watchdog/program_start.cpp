#include "watchdog/program_start.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

extern char** environ;

namespace corvane::watchdog {

namespace {

// The folders a bare program name is looked for in: the own folder, then PATH (an empty
// entry is the current folder, as the shell has it).
std::vector<std::string> SearchFolders(const std::string& own_folder) {
  std::vector<std::string> folders{own_folder};
  const char* path = getenv("PATH");
  std::string list = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t end = list.find(':', start);
    std::string folder = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    folders.push_back(folder.empty() ? "." : folder);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return folders;
}

int Spawn(const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Nothing of the watchdog's (a library's descriptor without close-on-exec) goes along.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own; the signal mask and dispositions of a fresh program.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string argument = "--minimized";
  std::string name = file;
  char* argv[] = {name.data(), argument.data(), nullptr};
  pid_t pid = 0;
  int error = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error;
}

}  // namespace

int StartProgram(const std::string& command, const std::string& own_folder) {
  bool denied = false;
  bool only_no_folder = true;
  for (const std::string& folder : SearchFolders(own_folder)) {
    int error = Spawn((std::filesystem::path(folder) / command).string());
    if (error == 0) return 0;
    // As the shell searches: a folder without it, or no such folder, means look on.
    if (error == ENOTDIR) continue;
    only_no_folder = false;
    if (error == ENOENT) continue;
    if (error == EACCES) {
      denied = true;
      continue;
    }
    return error;  // found, but it cannot be run (ENOEXEC and the like)
  }
  return denied ? EACCES : only_no_folder ? ENOTDIR : ENOENT;
}

std::string StartErrorText(const std::string& command, int error) {
  std::string reason;
  switch (error) {
    case ENOENT: reason = "The specified file was not found."; break;
    case ENOTDIR: reason = "The specified path was not found."; break;
    case ENOEXEC: reason = "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image)."; break;
    default: reason = "Unknown Error Nr.: " + std::to_string(error); break;
  }
  return command + ". Error " + reason;
}

void CollectEndedPrograms() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

std::string OwnFolder() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "./";
  return exe.parent_path().string() + "/";
}

}  // namespace corvane::watchdog
