// The spool files of one sweep, handed to several connections to the exchanger at once in
// their order, such that two messages for the same recipient are never under way together
// and a message never goes before an earlier one of the sweep that shares a recipient with
// it: each person gets the tick's messages in the order a single connection would send them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane {

class SweepSchedule {
 public:
  struct File {
    std::string path;
    std::set<std::string> recipients;  // RecipientKey of each; none when unknown
  };

  // How far past the first file not yet taken Take looks for one that may go.
  static constexpr std::size_t kLookAhead = 64;

  explicit SweepSchedule(std::vector<File> files);

  // The next file that may go now, its index; waits while every file within reach shares a
  // recipient with one under way or with an earlier one still waiting. Nothing once every
  // file is done (none waits, none is under way, since one under way may be handed back),
  // or after Stop.
  std::optional<std::size_t> Take();
  // The file taken as `index` is no longer under way, whatever became of it.
  void Done(std::size_t index);
  // The file taken as `index` was not tried after all: it waits in its place again.
  void Return(std::size_t index);
  // Nothing is handed out from now on; waiting callers return.
  void Stop();

  const std::string& Path(std::size_t index) const { return files_[index].path; }
  std::size_t NotTaken() const;  // files never handed out

 private:
  enum class State { kWaiting, kUnderWay, kDone };

  bool Busy(const File& file, const std::multiset<std::string>& keys) const;

  const std::vector<File> files_;
  mutable std::mutex mutex_;  // guards states_, under_way_, first_waiting_ and stopped_
  std::condition_variable changed_;
  std::vector<State> states_;
  std::multiset<std::string> under_way_;  // the recipients of the files under way
  std::size_t first_waiting_ = 0;         // no file before it is waiting
  bool stopped_ = false;
};

}  // namespace corvane
