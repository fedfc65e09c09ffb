// The program folder and every working path built on it, computed once at start.
#pragma once

#include <string>

namespace corvane {

struct WorkingPaths {
  std::string program_folder;  // ends with "/"
  std::string settings_file;
  std::string blocked_sender_file;
  std::string blocked_word_file;
  std::string blocked_ip_file;
  std::string grey_list_file;
  std::string spool_folder;     // ends with "/"
  std::string hold_folder;      // ends with "/"
  std::string protocol_folder;  // ends with "/"
};

// The working folder: `home` when given (--home), else $CORVANE_HOME, else the folder of
// the running executable. Always ends with "/".
std::string ProgramFolder(const std::string& home = {});

WorkingPaths ComputeWorkingPaths(const std::string& program_folder);

// Creates the spool, hold and protocol folders, one level each; an existing folder is left
// alone and a folder that cannot be made is passed over.
void CreateWorkingFolders(const WorkingPaths& paths);

}  // namespace corvane
