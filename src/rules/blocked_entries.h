// A list the operator keeps by hand of sender addresses or client IPs to refuse: entries in
// small letters, matched whole ignoring case, saved after every change; with the counter
// and status line of its page.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "rules/display_list.h"
#include "rules/list_file.h"

namespace corvane {

class BlockedEntries {
 public:
  BlockedEntries(ModelItem list, ModelItem counter, ModelItem status, std::string file,
                 ModelObserver* observer);

  // When `text` is in the list: counter + 1 and the status line, in one unit; true.
  bool FindAndCount(const std::string& text, const std::string& status_line);
  long Find(const std::string& text) const;

  // Add: the text in small letters at its sorted place, then the file. Delete: the
  // selected entry (nothing for -1), then the file. A failed save throws FileWriteError;
  // the change stays. The file is written outside the list's lock, so a MAIL FROM never
  // waits for the disk.
  void Add(const std::string& text);
  void DeleteSelected(long selected);
  void Load();

  std::vector<std::string> Entries() const;
  long Counter() const;
  std::string StatusLine() const;

 private:
  const ModelItem counter_item_;
  const ModelItem status_item_;
  const std::string file_;
  ModelObserver* observer_;
  ListFileWriter writer_;

  mutable std::mutex mutex_;  // guards list_, version_, counter_ and status_
  DisplayList list_;
  std::uint64_t version_ = 0;
  long counter_ = 0;
  std::string status_;
};

}  // namespace corvane
