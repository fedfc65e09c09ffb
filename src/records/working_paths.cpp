#include "records/working_paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace corvane {

namespace {
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}
}  // namespace

std::string ProgramFolder(const std::string& home) {
  if (!home.empty()) return WithSlash(std::filesystem::absolute(home).string());
  const char* env = std::getenv("CORVANE_HOME");
  if (env != nullptr && *env != '\0') return WithSlash(std::filesystem::absolute(env).string());
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return WithSlash(std::filesystem::current_path().string());
  return WithSlash(exe.parent_path().string());
}

WorkingPaths ComputeWorkingPaths(const std::string& program_folder) {
  WorkingPaths p;
  p.program_folder = WithSlash(program_folder);
  p.settings_file = p.program_folder + "config.txt";
  p.blocked_sender_file = p.program_folder + "Blocked_Email_Adr.txt";
  p.blocked_word_file = p.program_folder + "Blocked_Words.txt";
  p.blocked_ip_file = p.program_folder + "Blocked_IPs.txt";
  p.grey_list_file = p.program_folder + "Greylist.txt";
  p.spool_folder = p.program_folder + "MSG-IN/";
  p.hold_folder = p.program_folder + "Recived_Emails/";
  p.protocol_folder = p.program_folder + "Protocol/";
  return p;
}

void CreateWorkingFolders(const WorkingPaths& paths) {
  for (const std::string* folder : {&paths.spool_folder, &paths.hold_folder, &paths.protocol_folder}) {
    ::mkdir(folder->c_str(), 0755);  // a failure is passed over; writers meet it later
  }
}

}  // namespace corvane
