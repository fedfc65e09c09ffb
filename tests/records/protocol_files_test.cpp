// The exchanger protocol writer and the Load and Clear commands of both protocol pages.
#include "records/protocol_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/atomic_file.h"
#include "support/records_fixture.h"

namespace corvane {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class ProtocolFilesTest : public testing::RecordsFixture {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.path() / "Protocol");
    exchanger_.Subscribe([this](const std::string& line) { shown_.push_back(line); });
  }
  SessionProtocol session_{stamps_.MakeDailyLogName(kSessionLogPrefix)};
  ExchangerProtocol exchanger_{stamps_.MakeDailyLogName(kExchangerLogPrefix), settings_};
  std::vector<std::string> shown_;
};

TEST_F(ProtocolFilesTest, ExchangerLinesAreShownAlwaysAndWrittenOnlyWhileTheBoxIsOn) {
  exchanger_.Write("first");
  EXPECT_FALSE(std::filesystem::exists(exchanger_.FileName())) << "box off: no file";
  settings_.Put(Setting::Protoco1_Exchanger, "1");
  exchanger_.Write("second");
  exchanger_.Write("third");
  EXPECT_EQ(ReadFile(exchanger_.FileName()), "second\r\nthird\r\n");
  EXPECT_EQ(shown_, (std::vector<std::string>{"first", "second", "third"}));

  exchanger_.SwitchTo(dir_.Folder() + "gone/Exchanger_Logfile_x.txt");
  EXPECT_THROW(exchanger_.Write("lost"), FileWriteError);
  EXPECT_EQ(shown_.size(), 3u) << "a line that could not be written is not shown";
}

TEST_F(ProtocolFilesTest, LoadSessionProtocolLeavesTheViewWhenThereIsNoFile) {
  ProtocolView view{"earlier text", "earlier label"};
  LoadSessionProtocol(session_, stamps_, view);
  EXPECT_EQ(view.text, "earlier text");
  EXPECT_EQ(view.label, "earlier label");

  session_.Append("127.0.0.1:1 Stat Connected.\r\n");
  LoadSessionProtocol(session_, stamps_, view);
  EXPECT_EQ(view.text, "127.0.0.1:1 Stat Connected.\r\n");
  EXPECT_EQ(view.label, "SmtpServer_Logfile_13-12-2026.txt");
}

TEST_F(ProtocolFilesTest, ClearEmptiesTheSessionViewButNotTheFileTheWriterHolds) {
  session_.Append("entry\r\n");
  ProtocolView view{"entry\r\n", "x"};
  ClearSessionProtocol(session_, view);
  EXPECT_EQ(view.text, "");
  EXPECT_EQ(ReadFile(session_.FileName()), "entry\r\n");

  SessionProtocol unopened(stamps_.MakeDailyLogName("Other_"));
  WriteFile(unopened.FileName(), "stale\r\n");
  ClearSessionProtocol(unopened, view);
  EXPECT_EQ(ReadFile(unopened.FileName()), "");
}

TEST_F(ProtocolFilesTest, ExchangerLoadAndClearTouchViewAndFile) {
  settings_.Put(Setting::Protoco1_Exchanger, "1");
  exchanger_.Write("delivered");
  ProtocolView view;
  LoadExchangerProtocol(exchanger_, view);
  EXPECT_EQ(view.text, "delivered\r\n");
  EXPECT_EQ(view.label, "Exchanger_Logfile_13-12-2026.txt");
  ClearExchangerProtocol(exchanger_, view);
  EXPECT_EQ(view.text, "");
  EXPECT_EQ(ReadFile(exchanger_.FileName()), "");

  std::filesystem::remove(exchanger_.FileName());
  ClearExchangerProtocol(exchanger_, view);
  EXPECT_TRUE(std::filesystem::exists(exchanger_.FileName())) << "created when missing";
}

}  // namespace
}  // namespace corvane
