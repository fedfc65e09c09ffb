#include "rules/block_list.h"

#include <algorithm>
#include <thread>

#include "support/records_fixture.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(BlockListText, DottedQuadAndReversal) {
  for (const char* good : {"192.0.2.77", "0.0.0.0", "255.255.255.255"}) EXPECT_TRUE(IsDottedQuad(good)) << good;
  for (const char* bad : {"1.2.3", "1.2.3.256", "1.2.3.4.5", "a.b.c.d", "1..2.3", "1.2.3.4 ", "", "1.2.3.0004",
                          "1.2.3.4;rm", "-1.2.3.4"}) {
    EXPECT_FALSE(IsDottedQuad(bad)) << bad;
  }
  EXPECT_EQ(ReverseIp("192.0.2.77"), "77.2.0.192");
}

class BlockListTest : public testing::RecordsFixture {
 protected:
  std::string Tool(const std::string& extra = "") {
    return testing::MakeFakeLookupTool(dir_.path(), {"192.0.2.77"}, extra);
  }
  std::size_t ResultFiles() const {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      n += entry.path().filename().string().starts_with("ERG_");
    }
    return n;
  }
};

TEST_F(BlockListTest, ListedClientJoinsTheSpamListAndIsNotLookedUpAgain) {
  BlockList list(dir_.Folder(), Tool(), stamps_, model_);
  EXPECT_TRUE(list.ScreenClientIp("192.0.2.77"));
  EXPECT_EQ(list.SpamIps(), std::vector<std::string>{"192.0.2.77"});
  EXPECT_EQ(list.Activity(), std::vector<std::string>{t_ + " - 192.0.2.77 (new)"});
  EXPECT_EQ(list.NewSpamLabel(), "Last new Spam IP: " + t_);
  EXPECT_EQ(list.StatusLine(), "1 SpamCop Checks. Last: " + t_ + "  IP := 192.0.2.77 <Spam>");
  EXPECT_EQ(ResultFiles(), 0u) << "result files live only during one lookup";

  EXPECT_TRUE(list.ScreenClientIp("192.0.2.77"));
  EXPECT_EQ(list.LookupCount(), 1);
  EXPECT_EQ(list.Activity(), (std::vector<std::string>{t_ + " - 192.0.2.77", t_ + " - 192.0.2.77 (new)"}));
}

TEST_F(BlockListTest, ConcurrentLookupsOfOneListedClientAddItOnce) {
  BlockList list(dir_.Folder(), Tool("sleep 0.2\n"), stamps_, model_);
  std::vector<std::thread> sessions;
  for (int i = 0; i < 6; ++i) sessions.emplace_back([&] { EXPECT_TRUE(list.ScreenClientIp("192.0.2.77")); });
  for (auto& t : sessions) t.join();
  EXPECT_EQ(list.SpamIps(), std::vector<std::string>{"192.0.2.77"}) << "one line, one count";
  auto activity = list.Activity();
  ASSERT_EQ(activity.size(), 6u);
  EXPECT_EQ(std::count(activity.begin(), activity.end(), t_ + " - 192.0.2.77 (new)"), 1);
}

TEST_F(BlockListTest, UnlistedClientIsAddedToTheGoodListOnceAndLookedUpEveryTime) {
  BlockList list(dir_.Folder(), Tool(), stamps_, model_);
  EXPECT_FALSE(list.ScreenClientIp("198.51.100.1"));
  EXPECT_FALSE(list.ScreenClientIp("198.51.100.1"));
  EXPECT_EQ(list.GoodIps(), std::vector<std::string>{"198.51.100.1"});
  EXPECT_EQ(list.LookupCount(), 2);
  EXPECT_EQ(list.StatusLine(), "2 SpamCop Checks. Last: " + t_ + "  IP := 198.51.100.1");
}

TEST_F(BlockListTest, AGoodClientNamedLaterMovesToTheSpamList) {
  BlockList list(dir_.Folder(), Tool(), stamps_, model_);
  list.AddGoodIp("192.0.2.77");
  EXPECT_TRUE(list.ScreenClientIp("192.0.2.77"));
  EXPECT_TRUE(list.GoodIps().empty());
  EXPECT_EQ(list.SpamIps().size(), 1u);
}

TEST_F(BlockListTest, OnlyTheExactAnswerLineCounts) {
  for (std::string answer : {"Address: 127.0.0.2", "Address:  127.0.0.3", "address:  127.0.0.2",
                                    " Address:  127.0.0.2", "Address:  127.0.0.2 "}) {
    std::string tool = dir_.Folder() + "answer.sh";
    testing::WriteFile(tool, "#!/bin/sh\necho '" + answer + "'\n");
    chmod(tool.c_str(), 0755);
    BlockList list(dir_.Folder(), tool, stamps_, model_);
    EXPECT_FALSE(list.LookupBlockList("77.2.0.192.bl.spamcop.net")) << answer;
  }
}

TEST_F(BlockListTest, NothingButADottedQuadReachesTheCommand) {
  std::string marker = dir_.Folder() + "ran";
  BlockList list(dir_.Folder(), Tool("touch '" + marker + "'\n"), stamps_, model_);
  for (const char* name : {"evil;touch x.bl.spamcop.net", "1.2.3.bl.spamcop.net", "1.2.3.4.bl.spamcop.org",
                           "$(id).2.3.4.bl.spamcop.net", "1.2.3.4 .bl.spamcop.net"}) {
    EXPECT_FALSE(list.LookupBlockList(name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(list.ConnectBtnClick("host.example"), "host.example is no Spam IP!");
  EXPECT_EQ(list.ConnectBtnClick("1.2.3.256"), "1.2.3.256 is no Spam IP!");
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(list.ConnectBtnClick("192.0.2.77"), "192.0.2.77 is a Spam IP!");
  EXPECT_TRUE(list.SpamIps().empty()) << "the manual test changes no list";
}

TEST_F(BlockListTest, AHangingToolIsBoundedAndAMissingResultFileIsReported) {
  BlockList slow(dir_.Folder(), Tool("sleep 30\n"), stamps_, model_, 300ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(slow.ScreenClientIp("192.0.2.77"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  BlockList nowhere(dir_.Folder() + "gone/", Tool(), stamps_, model_);
  EXPECT_FALSE(nowhere.ScreenClientIp("192.0.2.77"));
  ASSERT_EQ(notices_.All().size(), 1u);
  EXPECT_TRUE(notices_.All()[0].starts_with("message: Erg_File not found " + dir_.Folder() + "gone/ERG_"));
  EXPECT_EQ(nowhere.GoodIps().size(), 1u) << "counts as not listed";
}

TEST_F(BlockListTest, ActivityMovesTheFirstEqualLineToTheTopAndClearEmptiesAll) {
  BlockList list(dir_.Folder(), Tool(), stamps_, model_);
  list.AddSpamActivity("a");
  list.AddSpamActivity("b");
  list.AddSpamActivity("a");
  EXPECT_EQ(list.Activity(), (std::vector<std::string>{"a", "b", "a"}));
  list.ScreenClientIp("198.51.100.1");
  list.BitBtn7Click();
  EXPECT_TRUE(list.Activity().empty());
  EXPECT_TRUE(list.GoodIps().empty());
  EXPECT_EQ(list.LookupCount(), 1) << "the count and status line keep their values";
  EXPECT_NE(list.StatusLine(), "Start");
}

}  // namespace
}  // namespace corvane
