// Who has a spool file's message and who refused it for good: kept in memory and beside the
// file ("<name>.eml.done", replaced whole on each change), so that across ticks and restarts
// a recipient never gets the message twice, and never again after a 5xx, even when the
// file cannot be written.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "records/spool_names.h"

namespace corvane {

// An address as the progress compares it: letter case ignored (ASCII).
std::string RecipientKey(const std::string& address);

class DeliveryProgress {
 public:
  struct State {
    std::set<std::string> delivered;  // RecipientKey of each
    std::set<std::string> refused;
    bool Empty() const { return delivered.empty() && refused.empty(); }
  };

  static std::string FileOf(const std::string& spool_file) { return ProgressFileOf(spool_file); }

  // Memory and file together. Throws std::system_error when the file cannot be read.
  State Load(const std::string& spool_file);

  // Adds to the record and writes it; false when the file could not be written (memory
  // keeps it for this run).
  bool Record(const std::string& spool_file, const std::vector<std::string>& delivered,
              const std::vector<std::string>& refused);

  // The file and the memory of it go (the spool file has left, or its record was stale).
  void Forget(const std::string& spool_file);

 private:
  // Any thread; each spool file is the business of one thread at a time.
  std::mutex mutex_;                     // guards memory_, never held across a file's step
  std::map<std::string, State> memory_;  // by spool file path
};

}  // namespace corvane
