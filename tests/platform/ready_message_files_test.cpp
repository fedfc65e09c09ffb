#include "platform/ready_message_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/link_free_files.h"
#include "support/temp_folder.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// Waits until `folder` holds `count` names; false after a few seconds.
bool WaitForNames(const fs::path& folder, std::size_t count) {
  for (int i = 0; i < 500; ++i) {
    if (Names(folder).size() == count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Files are made ahead, private, and one taken is kept like any message file; the ones
// taken are made again, and Stop leaves only what was kept.
TEST(ReadyMessageFiles, FilesAreMadeAheadTakenKeptAndTheRestRemovedAtStop) {
  testing::TempFolder home;
  ReadyMessageFiles ready(home.path(), 3);
  ASSERT_TRUE(WaitForNames(home.path(), 3));
  for (const std::string& name : Names(home.path())) {
    EXPECT_TRUE(name.starts_with("corvane-msg-") && name.ends_with(".tmp")) << name;
    struct stat info {};
    ASSERT_EQ(::stat((home.path() / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a message being received is private";
    EXPECT_EQ(info.st_size, 0);
  }
  {
    std::optional<MessageFile> message;
    ASSERT_TRUE(ready.Take(message));
    message->Append("Subject: ahead\r\n\r\nbody\r\n");
    UniqueFd folder = OpenFolderBase(home.path().string());
    ASSERT_EQ(message->MoveTo(folder.Get(), "MSG_1.eml"), 0);
    std::optional<MessageFile> dropped;
    ASSERT_TRUE(ready.Take(dropped));  // its transaction failed: it goes with the object
  }
  EXPECT_EQ(testing::ReadFile(home.path() / "MSG_1.eml"), "Subject: ahead\r\n\r\nbody\r\n");
  ASSERT_TRUE(WaitForNames(home.path(), 4)) << "the two taken are made again";
  ready.Stop();
  EXPECT_EQ(Names(home.path()), std::vector<std::string>{"MSG_1.eml"});
  std::optional<MessageFile> none;
  EXPECT_FALSE(ready.Take(none)) << "none after Stop";
}

// A folder that cannot take a file leaves Take empty-handed (DATA makes its own and hears
// why), and is tried again until it can.
TEST(ReadyMessageFiles, AFolderThatIsGoneIsTriedAgainOnceItIsBack) {
  testing::TempFolder home;
  const fs::path folder = home.path() / "MSG-IN";
  ReadyMessageFiles ready(folder, 2, 20ms);
  std::this_thread::sleep_for(50ms);
  std::optional<MessageFile> message;
  EXPECT_FALSE(ready.Take(message));
  fs::create_directory(folder);
  EXPECT_TRUE(WaitForNames(folder, 2));
  EXPECT_TRUE(ready.Take(message));
}

}  // namespace
}  // namespace corvane
