/*
 * Lists the spool folder once and stats each message file in it, giving their number and the age
 * of the one changed longest ago.
 */
#include "records/spool_depth.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "platform/link_free_files.h"
#include "records/spool_names.h"

namespace corvane {

SpoolDepth MeasureSpool(const std::string& folder, std::chrono::system_clock::time_point now) {
  SpoolDepth depth;
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  std::optional<std::chrono::system_clock::time_point> oldest;
  for (const FolderEntry& entry : ListFolder(folder, depth.error)) {
    if (entry.kind != FolderEntry::Kind::kFile || !IsMessageName(entry.name)) continue;
    struct stat info {};
    if (StatEntry(prefix + entry.name, info) != 0) continue;  // gone meanwhile
    // Counted only after its stat succeeds, so a message taken away since the listing adds nothing
    // to the number.
    ++depth.messages;
    const auto changed =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    oldest = oldest ? std::min(*oldest, changed) : changed;
  }
  // A file stamped later than `now` would give a negative age; it counts as 0.
  if (oldest) depth.oldest_age_seconds = std::max(0.0, std::chrono::duration<double>(now - *oldest).count());
  return depth;
}

}  // namespace corvane
