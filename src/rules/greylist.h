// The grey list: first contacts of a recipient / client IP / sender triple are refused for
// now and remembered; a retry passes until the list is cleared. Also the different-domain
// rule that marks a client using a sender domain its earlier keys do not hold.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "records/name_stamps.h"
#include "records/settings_model.h"
#include "rules/block_list.h"
#include "rules/display_list.h"
#include "rules/list_file.h"
#include "smtp/verdicts.h"

namespace corvane {

class Greylist {
 public:
  // A failed background save of the file goes to `on_save_error`; the key stays in memory.
  Greylist(std::string file, const SettingsModel& settings, const NameStamps& stamps,
           BlockList& block_list, ModelObserver* observer,
           BackgroundListSaver::OnError on_save_error = {});

  // rtBlockedIP (different-domain rule), rtGreylist (first contact, key added and saved) or
  // rtAccept (known key). The rule, the find and the add are one unit; the file is written
  // soon after by the saver's thread, never under the list's lock.
  TIdRCPToReply GreylistRecipient(const std::string& recipient, const std::string& client_ip,
                                  const std::string& sender);
  bool HasDifferentDomain(const std::string& client_ip, const std::string& sender) const;

  // Removes the first entry equal to the key; the file follows at the next save.
  void RemoveGreylistKey(const std::string& key);

  // "Clear Grey List": empties list and file. A failed save throws FileWriteError after the
  // list is empty; the clearing label then keeps its old text.
  void BitBtn4Click();

  // Start-up: the file's lines, each at its sorted place. Throws when it cannot be read.
  void Load();

  // Waits until the file holds every change made so far.
  void FlushSaves() { saver_.Flush(); }

  static std::string Key(const std::string& recipient, const std::string& client_ip,
                         const std::string& sender);

  std::vector<std::string> Entries() const;
  std::string StatusLine() const;
  std::string ClearingLabel() const;

 private:
  void SetCounter();
  bool HasDifferentDomainLocked(const std::string& client_ip, const std::string& sender) const;
  ListSnapshot Snapshot();

  const std::string file_;
  const SettingsModel& settings_;
  const NameStamps& stamps_;
  BlockList& block_list_;
  ModelObserver* observer_;

  mutable std::mutex mutex_;  // guards list_, version_, status_ and label_ (with LEDDisplay2)
  DisplayList list_;
  std::uint64_t version_ = 0;  // counts the changes of list_
  std::string status_;  // StatusBar1
  std::string label_;   // Label2

  ListFileWriter writer_;
  BackgroundListSaver saver_;  // last: its thread reads the members above
};

}  // namespace corvane
