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

// Sets up one writer for each of the two protocols, on the clock, settings and model of the shared
// fixture. Tests write through them and then compare the file on disk with the view and label in a
// model snapshot.
class ProtocolFilesTest : public testing::RecordsFixture {
 protected:
  void SetUp() override { std::filesystem::create_directory(dir_.path() / "Protocol"); }
  std::string View(ModelItem view) { return model_.Snapshot().views[view].Text(); }
  std::string Label(ModelItem label) { return model_.Snapshot().texts[label]; }
  // Members are built before SetUp runs, so both writers get their file names before SetUp makes
  // the Protocol folder.
  SessionProtocol session_{stamps_.MakeDailyLogName(kSessionLogPrefix)};
  ExchangerProtocol exchanger_{stamps_.MakeDailyLogName(kExchangerLogPrefix), settings_, &model_};
};

TEST_F(ProtocolFilesTest, ExchangerLinesAreShownAlwaysAndWrittenOnlyWhileTheBoxIsOn) {
  exchanger_.Write("first");
  EXPECT_FALSE(std::filesystem::exists(exchanger_.FileName())) << "box off: no file";
  // The setting is looked up at each Write, so switching it on takes effect without a new writer.
  // The line written before stays in the view only.
  settings_.Put(Setting::kExchangerProtocol, "1");
  exchanger_.Write("second");
  exchanger_.Write("third");
  EXPECT_EQ(ReadFile(exchanger_.FileName()), "second\r\nthird\r\n");
  EXPECT_EQ(View(ModelItem::kExchangerProtocolView), "first\r\nsecond\r\nthird\r\n");

  // The folder "gone" does not exist. SwitchTo accepts the name, and the failure shows at the next
  // Write, which throws before the line reaches the view.
  exchanger_.SwitchTo(dir_.Folder() + "gone/Exchanger_Logfile_x.txt");
  EXPECT_THROW(exchanger_.Write("lost"), FileWriteError);
  EXPECT_EQ(View(ModelItem::kExchangerProtocolView), "first\r\nsecond\r\nthird\r\n")
      << "a line that could not be written is not shown";
}

TEST_F(ProtocolFilesTest, TheFileKeepsEveryDeliveryLineWholeWhileTheViewKeepsTheLastOnesCut) {
  settings_.Put(Setting::kExchangerProtocol, "1");
  const std::string to(1 << 20, 'n');  // a To text of a megabyte
  std::string file, view;
  // Twenty lines more than the view holds, so the first twenty must have fallen out of it while
  // the file keeps them.
  for (std::size_t i = 0; i < kDefaultViewLines + 20; ++i) {
    std::string line = "delivered " + std::to_string(i) + " to " + (i % 100 == 0 ? to : "r@b.org");
    exchanger_.Write(line);
    file += line + "\r\n";
    if (i >= 20) view += (line.size() > kViewLineBytes ? line.substr(0, kViewLineBytes) + "..." : line) + "\r\n";
  }
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
  EXPECT_TRUE(ReadFile(exchanger_.FileName()) == file) << "the file has every byte";
  EXPECT_EQ(View(ModelItem::kExchangerProtocolView), view);
}

TEST_F(ProtocolFilesTest, LoadSessionProtocolLeavesTheViewWhenThereIsNoFile) {
  // Marker texts: if loading without a file cleared the view or the label, they would be gone.
  model_.ViewReplaced(ModelItem::kSessionProtocolView, "earlier text");
  model_.TextChanged(ModelItem::kSessionProtocolName, "earlier label");
  LoadSessionProtocol(session_, stamps_, model_);
  EXPECT_EQ(View(ModelItem::kSessionProtocolView), "earlier text");
  EXPECT_EQ(Label(ModelItem::kSessionProtocolName), "earlier label");

  session_.Append("127.0.0.1:1 Stat Connected.\r\n");
  LoadSessionProtocol(session_, stamps_, model_);
  EXPECT_EQ(View(ModelItem::kSessionProtocolView), "127.0.0.1:1 Stat Connected.\r\n");
  EXPECT_EQ(Label(ModelItem::kSessionProtocolName), "SmtpServer_Logfile_13-12-2026.txt");
}

TEST_F(ProtocolFilesTest, ClearEmptiesTheSessionViewButNotTheFileTheWriterHolds) {
  // Append opens the file, and from then on Clear leaves its content alone and empties just the
  // view.
  session_.Append("entry\r\n");
  model_.ViewReplaced(ModelItem::kSessionProtocolView, "entry\r\n");
  ClearSessionProtocol(session_, model_);
  EXPECT_EQ(View(ModelItem::kSessionProtocolView), "");
  EXPECT_EQ(ReadFile(session_.FileName()), "entry\r\n");

  // Nothing was appended through this writer, so it holds no open file and Clear empties the one
  // on disk.
  SessionProtocol unopened(stamps_.MakeDailyLogName("Other_"));
  WriteFile(unopened.FileName(), "stale\r\n");
  ClearSessionProtocol(unopened, model_);
  EXPECT_EQ(ReadFile(unopened.FileName()), "");
}

TEST_F(ProtocolFilesTest, ExchangerLoadAndClearTouchViewAndFile) {
  settings_.Put(Setting::kExchangerProtocol, "1");
  exchanger_.Write("delivered");
  // Write has already shown the line, so the view is blanked first; what appears next can only
  // come from the file.
  model_.ViewReplaced(ModelItem::kExchangerProtocolView, "");
  LoadExchangerProtocol(exchanger_, model_);
  EXPECT_EQ(View(ModelItem::kExchangerProtocolView), "delivered\r\n");
  EXPECT_EQ(Label(ModelItem::kExchangerProtocolName), "Exchanger_Logfile_13-12-2026.txt");
  // Unlike the session file above, this one is emptied even though its writer has just written to
  // it.
  ClearExchangerProtocol(exchanger_, model_);
  EXPECT_EQ(View(ModelItem::kExchangerProtocolView), "");
  EXPECT_EQ(ReadFile(exchanger_.FileName()), "");

  std::filesystem::remove(exchanger_.FileName());
  ClearExchangerProtocol(exchanger_, model_);
  EXPECT_TRUE(std::filesystem::exists(exchanger_.FileName())) << "created when missing";
}

}  // namespace
}  // namespace corvane
