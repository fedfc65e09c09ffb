// The spool's depth as a scrape reads it: only message files count, and the oldest one's
// age is measured from its last change.
#include "records/spool_depth.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace corvane {
namespace {

using testing::TempFolder;
using testing::WriteFile;

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

// A file whose last change lies `age` before kNow.
void Plant(const std::filesystem::path& path, std::chrono::seconds age) {
  WriteFile(path, "x");
  const auto changed = std::chrono::duration_cast<std::chrono::seconds>((kNow - age).time_since_epoch());
  const timespec times[2] = {{changed.count(), 0}, {changed.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(SpoolDepth, CountsTheMessagesAndTheOldestOnesAge) {
  TempFolder spool;
  const auto& dir = spool.path();
  Plant(dir / "MSG_new.eml", std::chrono::seconds(30));
  Plant(dir / "MSG_old.eml", std::chrono::seconds(7200));
  // None of these is a message waiting, however old.
  for (const char* other : {"MSG_old.eml.env", "MSG_old.eml.done", "MSG_in.tmp", ".eml", "notes.txt"}) {
    Plant(dir / other, std::chrono::hours(100));
  }
  std::filesystem::create_directory(dir / "folder.eml");
  std::filesystem::create_symlink(dir / "MSG_old.eml", dir / "MSG_link.eml");

  for (const std::string& folder : {spool.Folder(), spool.path().string()}) {
    const SpoolDepth depth = MeasureSpool(folder, kNow);
    EXPECT_EQ(depth.error, 0);
    EXPECT_EQ(depth.messages, 2u) << folder;
    EXPECT_DOUBLE_EQ(depth.oldest_age_seconds, 7200) << folder;
  }
}

TEST(SpoolDepth, AnEmptySpoolHasNoAgeAndAMissingOneSaysWhy) {
  TempFolder spool;
  const SpoolDepth empty = MeasureSpool(spool.Folder(), kNow);
  EXPECT_EQ(empty.messages, 0u);
  EXPECT_EQ(empty.oldest_age_seconds, 0);
  EXPECT_EQ(empty.error, 0);
  EXPECT_NE(MeasureSpool(spool.Folder() + "gone/", kNow).error, 0);
}

}  // namespace
}  // namespace corvane
