// Replacing a whole file so that a crash or a full disk never leaves it half written: the
// new text goes to a temporary file beside it, is flushed to disk, and is renamed over.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace corvane {

struct FileWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Durability {
  kSynced,     // on disk before the call returns: settings
  kAtomicOnly  // whole old or whole new after a crash, perhaps the old: lists rebuilt anyway
};

// Throws FileWriteError, whose text names the file, when the file cannot be written; the
// old file is then untouched.
void ReplaceFileAtomically(const std::filesystem::path& path, std::string_view contents,
                           Durability durability = Durability::kSynced);

// Makes a rename or a new file in `folder` durable. Returns 0, or the error of the open or
// the flush; callers for whom the flush is a courtesy may pass over it.
int SyncFolder(const std::filesystem::path& folder);
// The same for the folder open as `folder` (O_PATH will do): the one written in, wherever
// its path now leads.
int SyncFolderAt(int folder);

}  // namespace corvane
