#include "rules/list_file.h"

#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/whole_file.h"

namespace corvane {

ListSnapshot TakeSnapshot(std::uint64_t version, const std::vector<std::string>& lines) {
  ListSnapshot snapshot{version, {}};
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + 2;
  snapshot.text.reserve(size);
  for (const auto& line : lines) {
    snapshot.text += line;
    snapshot.text += "\r\n";
  }
  return snapshot;
}

ListFileWriter::ListFileWriter(std::string path) : path_(std::move(path)) {}

void ListFileWriter::Hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

bool ListFileWriter::Held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void ListFileWriter::Write(const ListSnapshot& snapshot) {
  std::lock_guard lock(mutex_);
  if (held_ || snapshot.version < written_) return;  // held, or a newer state is there already
  // A list file lost in a crash costs little (a grey list key is learnt again); a disk
  // flush on every new key would cost every session that waits for the grey list.
  ReplaceFileAtomically(path_, snapshot.text, Durability::kAtomicOnly);
  written_ = snapshot.version;
}

BackgroundListSaver::BackgroundListSaver(ListFileWriter& writer, TakeSnapshot take, OnError on_error,
                                         std::chrono::milliseconds min_interval)
    : writer_(writer),
      take_(std::move(take)),
      on_error_(std::move(on_error)),
      min_interval_(min_interval),
      thread_([this] { Run(); }) {}

BackgroundListSaver::~BackgroundListSaver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void BackgroundListSaver::Changed() {
  bool idle = false;
  {
    std::lock_guard lock(mutex_);
    // Only a saver with nothing left to write waits for a change: while one is pending it
    // waits for its interval, or writes and looks again, so a wake-up would be a system
    // call under the list's lock for nothing.
    idle = done_ == requested_;
    ++requested_;
  }
  if (idle) wake_.notify_one();
}

void BackgroundListSaver::Flush() {
  std::unique_lock lock(mutex_);
  std::uint64_t wanted = requested_;
  ++flushing_;
  wake_.notify_one();
  idle_.wait(lock, [&] { return done_ >= wanted; });
  --flushing_;
}

void BackgroundListSaver::Run() {
  std::unique_lock lock(mutex_);
  auto next_write = std::chrono::steady_clock::now();
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || done_ < requested_; });
    if (done_ >= requested_) break;  // stopping with nothing left to write
    // The changes of the coming moments go into the same write.
    wake_.wait_until(lock, next_write, [&] { return stopping_ || flushing_ > 0; });
    std::uint64_t covered = requested_;
    next_write = std::chrono::steady_clock::now() + min_interval_;
    lock.unlock();
    // The snapshot is taken after `covered` was read, so it holds every change up to it.
    try {
      writer_.Write(take_());
    } catch (const std::exception& error) {
      if (on_error_) on_error_(error.what());
    }
    lock.lock();
    done_ = covered;
    idle_.notify_all();
  }
}

std::optional<std::vector<std::string>> LoadListFile(const std::string& path) {
  std::optional<std::string> text = ReadWholeFile(path, kListFileLimit);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text->size(); ++i) {
    char c = (*text)[i];
    if (c != '\r' && c != '\n') continue;
    lines.push_back(text->substr(start, i - start));
    if (c == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text->size()) lines.push_back(text->substr(start));
  return lines;
}

std::optional<KeptListLines> LoadListFileFromEnd(const std::string& path,
                                                 const std::function<bool(std::string_view line)>& keep) {
  std::optional<std::string> text = ReadWholeFile(path, kListFileLimit);
  if (!text) return std::nullopt;
  // The lines are what lies between line ends (CR LF counts as one: its CR never ends a
  // line alone), but for an empty piece after the last end.
  const std::string_view all(*text);
  KeptListLines kept;
  std::size_t end = all.size();
  bool last = true;
  while (true) {
    std::size_t line_end = end == 0 ? std::string_view::npos : all.find_last_of("\r\n", end - 1);
    std::size_t start = line_end == std::string_view::npos ? 0 : line_end + 1;
    if (!(last && start == end)) {
      std::string_view line = all.substr(start, end - start);
      if (keep(line)) {
        kept.lines.emplace_back(line);
      } else {
        ++kept.passed_over;
      }
    }
    last = false;
    if (line_end == std::string_view::npos) break;
    end = line_end;
    if (all[line_end] == '\n' && line_end > 0 && all[line_end - 1] == '\r') end = line_end - 1;
  }
  std::reverse(kept.lines.begin(), kept.lines.end());
  return kept;
}

}  // namespace corvane
