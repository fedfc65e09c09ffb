// List files: one entry per line, every line ended by CR LF, written whole. A list's lock
// is never held while its file is written: the owner takes a numbered snapshot of the
// lines inside its unit, and the writer puts the snapshots in the file in their order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane {

// A list's file text as the list stood at one change, numbered in the order of the changes.
struct ListSnapshot {
  std::uint64_t version = 0;
  std::string text;  // every line ended by CR LF
};

// The snapshot of `lines`: one buffer, so taking it inside the list's unit costs a copy of
// the bytes and no allocation per line.
ListSnapshot TakeSnapshot(std::uint64_t version, const std::vector<std::string>& lines);

class ListFileWriter {
 public:
  explicit ListFileWriter(std::string path);

  // Replaces the file atomically (not flushed to disk) with the snapshot's text, unless a
  // newer snapshot is in the file already. Throws FileWriteError naming the file.
  void Write(const ListSnapshot& snapshot);

  // From now on Write leaves the file as it is: the list never held the file's lines, so
  // writing it would lose them.
  void Hold();
  bool Held() const;

  const std::string& Path() const { return path_; }

 private:
  const std::string path_;
  mutable std::mutex mutex_;  // one write at a time; guards written_ and held_
  std::uint64_t written_ = 0;
  bool held_ = false;
};

// Keeps a list's file at the list's newest state from a thread of its own: Changed never
// waits, and a burst of changes costs one write of the state after the burst. Writes come
// at most once per `min_interval`, so a long list under a stream of changes is not
// rewritten for every change; Flush and the end write at once.
class BackgroundListSaver {
 public:
  using TakeSnapshot = std::function<ListSnapshot()>;
  using OnError = std::function<void(const std::string& text)>;
  static constexpr std::chrono::milliseconds kMinInterval{1000};

  // `take` runs on the saver's thread and takes the list's lock itself.
  BackgroundListSaver(ListFileWriter& writer, TakeSnapshot take, OnError on_error = {},
                      std::chrono::milliseconds min_interval = kMinInterval);
  // Writes the newest state, then ends the thread.
  ~BackgroundListSaver();
  BackgroundListSaver(const BackgroundListSaver&) = delete;
  BackgroundListSaver& operator=(const BackgroundListSaver&) = delete;

  // The list changed; may be called with the list's lock held.
  void Changed();

  // Waits until every change announced so far is in the file (or its write failed).
  void Flush();

 private:
  void Run();

  ListFileWriter& writer_;
  const TakeSnapshot take_;
  const OnError on_error_;
  const std::chrono::milliseconds min_interval_;
  std::mutex mutex_;  // guards requested_, done_, flushing_ and stopping_
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::uint64_t requested_ = 0;  // changes announced
  std::uint64_t done_ = 0;       // changes covered by a finished write
  int flushing_ = 0;             // callers of Flush waiting: no interval then
  bool stopping_ = false;
  std::thread thread_;
};

// The file's lines (ended by LF, CR LF or CR), or nullopt when it does not exist. Throws
// std::runtime_error naming the file when it exists but cannot be read.
std::optional<std::vector<std::string>> LoadListFile(const std::string& path);

// The lines of the file (as LoadListFile reads them) that `keep` takes, offered from the
// last line to the first and returned in file order, with the number passed over. Only the
// lines taken are held, so a bounded list costs no more than the file's text at its load.
struct KeptListLines {
  std::vector<std::string> lines;
  std::size_t passed_over = 0;
};
std::optional<KeptListLines> LoadListFileFromEnd(const std::string& path,
                                                 const std::function<bool(std::string_view line)>& keep);

}  // namespace corvane
