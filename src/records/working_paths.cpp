#include "records/working_paths.h"

#include <sys/stat.h>
#include <unistd.h>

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
  std::string program = ProgramFileFolder();
  // An installed program (in /usr/lib/corvane, say) keeps the user's data where Linux
  // keeps a user's data, $XDG_DATA_HOME/corvane, else ~/.local/share/corvane; root too,
  // so nothing lands in the package's folder.
  const bool installed = program.ends_with("/lib/corvane/");
  if (!installed && access(program.c_str(), W_OK) == 0) return program;
  std::filesystem::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    data = xdg;
  } else if (const char* user_home = std::getenv("HOME"); user_home != nullptr && *user_home == '/') {
    data = std::filesystem::path(user_home) / ".local" / "share";
  } else {
    return program;  // nowhere better: the start reports what cannot be written
  }
  data /= "corvane";
  std::error_code error;
  std::filesystem::create_directories(data, error);  // a failure shows at the first write
  return WithSlash(data.string());
}

std::string ProgramFileFolder() {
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

namespace {

// "<base>.tmp-" followed by the six characters mkstemp draws.
bool IsReplaceTemp(const std::string& name, std::string_view base) {
  std::string prefix = std::string(base) + ".tmp-";
  return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

}  // namespace

std::vector<std::string> RemoveLeftovers(const WorkingPaths& paths) {
  std::vector<std::string> removed;
  auto remove = [&removed](const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::remove(path, error)) removed.push_back(path.string());
  };
  auto regular_files = [](const std::string& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.is_regular_file(error)) files.push_back(entry.path());
    }
    return files;
  };

  for (const auto& path : regular_files(paths.spool_folder)) {
    std::string name = path.filename().string();
    if (name.ends_with(".tmp") || name == "test.txt" || IsReplaceTemp(name, "test.txt")) {
      remove(path);
    } else if (name.ends_with(".eml.delivered") || name.ends_with(".eml.done") || name.ends_with(".eml.env")) {
      std::string spool_file = name.substr(0, name.rfind(".eml.") + 4);
      std::error_code error;
      if (!std::filesystem::exists(path.parent_path() / spool_file, error)) remove(path);
    }
  }
  const std::string list_files[] = {paths.settings_file, paths.blocked_sender_file, paths.blocked_word_file,
                                    paths.blocked_ip_file, paths.grey_list_file};
  for (const auto& path : regular_files(paths.program_folder)) {
    std::string name = path.filename().string();
    for (const std::string& file : list_files) {
      if (IsReplaceTemp(name, std::filesystem::path(file).filename().string())) remove(path);
    }
  }
  for (const auto& path : regular_files(paths.protocol_folder)) {
    std::string name = path.filename().string();
    std::size_t cut = name.rfind(".tmp-");
    if (cut != std::string::npos && name.ends_with(".txt.tmp-" + name.substr(cut + 5)) &&
        IsReplaceTemp(name, name.substr(0, cut)) &&
        (name.starts_with("SmtpServer_Logfile_") || name.starts_with("Exchanger_Logfile_"))) {
      remove(path);
    }
  }
  return removed;
}

void CreateWorkingFolders(const WorkingPaths& paths) {
  for (const std::string* folder : {&paths.spool_folder, &paths.hold_folder, &paths.protocol_folder}) {
    ::mkdir(folder->c_str(), 0777);  // the umask makes it private; a failure is passed over
  }
}

}  // namespace corvane
