#include "rules/greylist.h"

#include <thread>

#include "support/records_fixture.h"

namespace corvane {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class GreylistTest : public testing::RecordsFixture {
 protected:
  BlockList block_list_{ResolverConfig{}, nullptr, stamps_, model_};
  Greylist grey_{dir_.Folder() + "Greylist.txt", settings_, stamps_, block_list_, model_};
};

TEST_F(GreylistTest, FirstContactIsGreylistedAndSavedRetryPasses) {
  EXPECT_EQ(grey_.GreylistRecipient("r@b.org", "10.0.0.1", "s@a.org"), GreylistVerdict::kFirstContact);
  grey_.FlushSaves();
  EXPECT_EQ(ReadFile(dir_.path() / "Greylist.txt"), "r@b.org - 10.0.0.1 - s@a.org\r\n");
  EXPECT_EQ(grey_.StatusLine(), "Last Grey List Action: " + t_ + " -> 10.0.0.1 - r@b.org");
  EXPECT_EQ(grey_.GreylistRecipient("r@b.org", "10.0.0.1", "s@a.org"), GreylistVerdict::kKnown);
  EXPECT_EQ(grey_.GreylistRecipient("R@B.ORG", "10.0.0.1", "S@a.Org"), GreylistVerdict::kKnown) << "Find ignores case";
  EXPECT_EQ(grey_.GreylistRecipient("t@b.org", "10.0.0.1", "s@a.org"), GreylistVerdict::kFirstContact);
  grey_.FlushSaves();
  EXPECT_EQ(ReadFile(dir_.path() / "Greylist.txt"),
            "r@b.org - 10.0.0.1 - s@a.org\r\nt@b.org - 10.0.0.1 - s@a.org\r\n");
}

TEST_F(GreylistTest, DifferentDomainRuleMarksTheClient) {
  settings_.Put(Setting::Different_IPS, "1");
  struct Case {
    std::string stored_ip, client_ip, sender;
    GreylistVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"1.2.3.4", "1.2.3.4", "x@b.org", GreylistVerdict::kDifferentDomain},
      {"1.2.3.4", "1.2.3.4", "new@a.org", GreylistVerdict::kFirstContact},
      {"1.2.3.4", "1.2.3.4", "s@a.org", GreylistVerdict::kKnown},
      {"1.2.3.45", "1.2.3.4", "x@b.org", GreylistVerdict::kFirstContact},  // another client
      {"1.2.3.4", "1.2.3.4", "x@A.org", GreylistVerdict::kFirstContact},    // one domain, whatever its case
      {"1.2.3.4", "5.6.7.8", "x@b.org", GreylistVerdict::kFirstContact},
  };
  for (const Case& c : cases) {
    Greylist grey(dir_.Folder() + "g.txt", settings_, stamps_, block_list_, model_);
    grey.GreylistRecipient("r@a.org", c.stored_ip, "s@a.org");
    EXPECT_EQ(grey.GreylistRecipient("r@a.org", c.client_ip, c.sender), c.verdict) << c.client_ip << " " << c.sender;
    if (c.verdict == GreylistVerdict::kDifferentDomain) {
      EXPECT_EQ(grey.Entries().size(), 1u);
    }
  }
  auto spam = block_list_.SpamIps();
  EXPECT_EQ(spam.size(), 1u);
  EXPECT_EQ(block_list_.Activity().front(), t_ + " - 1.2.3.4 (new)");

  settings_.Put(Setting::Different_IPS, "0");
  Greylist grey(dir_.Folder() + "g2.txt", settings_, stamps_, block_list_, model_);
  grey.GreylistRecipient("r@a.org", "9.9.9.9", "s@a.org");
  EXPECT_EQ(grey.GreylistRecipient("r@a.org", "9.9.9.9", "x@other.org"), GreylistVerdict::kFirstContact);
}

TEST_F(GreylistTest, NoRecipientAddressCanAimTheDifferentDomainRuleAtOthers) {
  settings_.Put(Setting::Different_IPS, "1");
  // A key whose recipient names two other servers, and whose sender's domain names a third.
  grey_.GreylistRecipient("127.0.0.2.127.0.0.3@office.example", "10.0.0.1", "s@10.0.0.9");
  for (const char* ip : {"127.0.0.2", "127.0.0.3", "10.0.0.9", "0.0.1"}) {
    EXPECT_EQ(grey_.GreylistRecipient("r@office.example", ip, "x@b.org"), GreylistVerdict::kFirstContact) << ip;
  }
  EXPECT_TRUE(block_list_.SpamIps().empty());
  EXPECT_EQ(grey_.GreylistRecipient("r@office.example", "10.0.0.1", "x@b.org"), GreylistVerdict::kDifferentDomain);
}

TEST_F(GreylistTest, RemoveReachesTheFileOnlyWithTheNextSave) {
  grey_.GreylistRecipient("r@b.org", "10.0.0.1", "s@a.org");
  grey_.FlushSaves();
  grey_.RemoveGreylistKey(Greylist::Key("R@b.org", "10.0.0.1", "s@a.org"));
  EXPECT_TRUE(grey_.Entries().empty());
  grey_.FlushSaves();
  EXPECT_EQ(ReadFile(dir_.path() / "Greylist.txt"), "r@b.org - 10.0.0.1 - s@a.org\r\n");
  grey_.RemoveGreylistKey("r@b.org, t@b.org - 10.0.0.1 - s@a.org");  // no such key: nothing
}

TEST_F(GreylistTest, ClearEmptiesListAndFileAndLoadKeepsDuplicates) {
  WriteFile(dir_.path() / "Greylist.txt", "b - 1 - c\r\na - 1 - c\nb - 1 - c\r\n");
  grey_.Load();
  EXPECT_EQ(grey_.Entries(), (std::vector<std::string>{"a - 1 - c", "b - 1 - c", "b - 1 - c"}));
  grey_.BitBtn4Click();
  EXPECT_TRUE(grey_.Entries().empty());
  EXPECT_EQ(ReadFile(dir_.path() / "Greylist.txt"), "");
  EXPECT_EQ(grey_.ClearingLabel(), "Last Grey List clearing: " + t_);

  std::filesystem::remove(dir_.path() / "Greylist.txt");
  grey_.Load();
  EXPECT_TRUE(grey_.Entries().empty());
}

TEST_F(GreylistTest, ASaveThatFailsKeepsTheKeyAndTheVerdictAndIsReported) {
  std::vector<std::string> errors;
  Greylist grey(dir_.Folder() + "gone/Greylist.txt", settings_, stamps_, block_list_, model_,
                [&errors](const std::string& text) { errors.push_back(text); });
  EXPECT_EQ(grey.GreylistRecipient("r@b.org", "10.0.0.1", "s@a.org"), GreylistVerdict::kFirstContact);
  EXPECT_EQ(grey.GreylistRecipient("r@b.org", "10.0.0.1", "s@a.org"), GreylistVerdict::kKnown);
  grey.FlushSaves();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("gone/Greylist.txt"), std::string::npos) << errors[0];
  EXPECT_THROW(grey.BitBtn4Click(), std::exception);
  EXPECT_EQ(grey.ClearingLabel(), "");
}

TEST_F(GreylistTest, TheFileFollowsEveryChangeInOrderUnderConcurrentSessions) {
  std::vector<std::thread> sessions;
  for (int s = 0; s < 8; ++s) {
    sessions.emplace_back([this, s] {
      for (int k = 0; k < 200; ++k) {
        std::string recipient = "r" + std::to_string(k) + "@b.org";
        grey_.GreylistRecipient(recipient, "10.0.0." + std::to_string(s), "s@a.org");
        if (k % 3 == 0) grey_.RemoveGreylistKey(Greylist::Key(recipient, "10.0.0." + std::to_string(s), "s@a.org"));
      }
    });
  }
  for (auto& t : sessions) t.join();
  grey_.GreylistRecipient("last@b.org", "10.0.0.9", "s@a.org");  // a save after the removals
  grey_.FlushSaves();
  std::string expected;
  for (const auto& key : grey_.Entries()) expected += key + "\r\n";
  EXPECT_EQ(grey_.Entries().size(), 8u * 133 + 1);
  EXPECT_EQ(ReadFile(dir_.path() / "Greylist.txt"), expected) << "the newest state, never an older one";
}

TEST_F(GreylistTest, ALoadedListKeepsTheOrderOfAddingEachLineInTurn) {
  // Lines equal but for case keep their file order, as an add after its equals would.
  std::vector<std::string> lines = {"b", "A", "a", "B", "c", "\xe4", "\xc4", "a"};
  std::string file;
  for (const auto& line : lines) file += line + "\r\n";
  WriteFile(dir_.path() / "Greylist.txt", file);
  grey_.Load();
  DisplayList one_by_one(ModelItem::Grey_liste, true, nullptr);
  for (const auto& line : lines) one_by_one.Add(line);
  EXPECT_EQ(grey_.Entries(), one_by_one.Lines());
  EXPECT_EQ(one_by_one.Find("A"), 0);
  EXPECT_EQ(one_by_one.Find("\xe4"), 6) << "the first of the equal lines";
  EXPECT_EQ(one_by_one.Find("d"), -1);
}

}  // namespace
}  // namespace corvane
