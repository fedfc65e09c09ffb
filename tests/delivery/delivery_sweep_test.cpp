// Delivery of spool files to a real SMTP server (aiosmtpd) on loopback as the exchanger.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "server/filter_server.h"
#include "support/child_process.h"
#include "support/fake_lookup_tool.h"
#include "support/fixed_clock.h"
#include "support/recording_notices.h"
#include "support/temp_folder.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::WriteFile;
namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(folder, error)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DeliveryTest : public ::testing::Test {
 protected:
  DeliveryTest() {
    fs::create_directory(received_);
    server_.settings().Put(Setting::eHost, "127.0.0.1");
    server_.settings().Put(Setting::ePort, std::to_string(port_));
    server_.settings().Put(Setting::Hold_Email, "1");
    server_.settings().Put(Setting::Protoco1_Exchanger, "1");
  }
  FilterServerOptions Options() {
    FilterServerOptions o;
    o.program_folder = dir_.Folder();
    o.lookup_tool = "/bin/false";
    o.secret_key_file = (dir_.path() / "secret.key").string();
    o.clock = &clock_;
    o.time_locale = "de_DE.UTF-8";
    o.exchanger_timeouts = {2s, 3s};  // the test exchanger never answers a refused login
    return o;
  }
  std::unique_ptr<testing::ChildProcess> Exchanger(std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"/usr/bin/python3", CORVANE_TEST_SCRIPTS "/exchanger.py",
                                     std::to_string(port_), received_.string()};
    args.insert(args.end(), options.begin(), options.end());
    auto process = std::make_unique<testing::ChildProcess>(args);
    EXPECT_TRUE(testing::WaitListening(port_));
    return process;
  }
  std::string Spool(const std::string& name, const std::string& text) {
    std::string path = server_.paths().spool_folder + name;
    WriteFile(path, text);
    return path;
  }
  std::vector<std::string> Received() const { return Names(received_); }
  std::string ReceivedFile(const std::string& name) const { return ReadFile(received_ / name); }
  std::vector<std::string> SpoolNames() const { return Names(server_.paths().spool_folder); }
  std::vector<std::string> HoldNames() const { return Names(server_.paths().hold_folder); }
  std::string ExchangerLog() { return ReadFile(server_.exchanger_protocol().FileName()); }

  testing::TempFolder dir_;
  fs::path received_ = dir_.path() / "exchanger";
  unsigned port_ = testing::FreePort();
  testing::FixedClock clock_{MakeLocalTime(2026, 12, 13, 5, 30, 40)};
  testing::RecordingNotices notices_;
  testing::RecordingSweepTimer sweep_;
  FilterServer server_{Options(), notices_, sweep_, nullptr};
  const std::string t_ = "13.12.2026 05:30:40";
};

const std::string kMessage =
    "From: Sender <s@a.example>\r\nTo: Ann <ann@office.example>, bob@office.example\r\n"
    "Bcc: boss@office.example\r\nSubject: dots\r\n\r\nfirst\r\n.\r\n..two\r\n.one\r\nlast\r\n";

TEST_F(DeliveryTest, TheExchangerReceivesExactlyTheExpectedBytesWithAndWithoutPipelining) {
  for (bool pipelining : {false, true}) {
    fs::remove_all(received_);
    fs::create_directory(received_);
    auto exchanger = Exchanger(pipelining ? std::vector<std::string>{"--pipelining"} : std::vector<std::string>{});
    Spool("MSG_1.eml", kMessage);
    server_.DeliverySweep();
    ASSERT_EQ(Received(), (std::vector<std::string>{"001.eml", "001.env"})) << pipelining;
    EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nann@office.example\nbob@office.example\nboss@office.example\n");
    // The inner lone dot became ",." and ".." lost one dot; no Received line was added.
    EXPECT_EQ(ReceivedFile("001.eml"),
              "From: Sender <s@a.example>\r\nTo: Ann <ann@office.example>, bob@office.example\r\n"
              "Bcc: boss@office.example\r\nSubject: dots\r\n\r\nfirst\r\n,.\r\n.two\r\n.one\r\nlast\r\n");
    EXPECT_TRUE(SpoolNames().empty());
    EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_1.eml"});
    fs::remove(server_.paths().hold_folder + "MSG_1.eml");
  }
  EXPECT_EQ(server_.Delivered(), 2);
  EXPECT_EQ(ExchangerLog(), t_ + " Email from s@a.example was deliverd to Ann <ann@office.example>, bob@office.example\r\n" +
                                t_ + " Email from s@a.example was deliverd to Ann <ann@office.example>, bob@office.example\r\n");
  EXPECT_EQ(server_.Text(ModelItem::StatusBar3),
            "Last Exchanger Action: " + t_ + " -> Ann <ann@office.example>, bob@office.example");
}

TEST_F(DeliveryTest, TheLastLoneDotEndsTheMessageAndBccOnlyRecipientsGetIt) {
  auto exchanger = Exchanger();
  Spool("MSG_1.eml", "From: s@a.example\r\nBcc: hidden@office.example\r\n\r\nbody\r\n.\r\n");
  server_.DeliverySweep();
  EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nhidden@office.example\n");
  EXPECT_EQ(ReceivedFile("001.eml"), "From: s@a.example\r\nBcc: hidden@office.example\r\n\r\nbody\r\n");
  EXPECT_EQ(ExchangerLog(), t_ + " Email from s@a.example was deliverd to \r\n");
}

TEST_F(DeliveryTest, WithoutHoldingADeliveredFileIsDeleted) {
  server_.settings().Put(Setting::Hold_Email, "0");
  auto exchanger = Exchanger();
  Spool("MSG_1.eml", kMessage);
  server_.DeliverySweep();
  EXPECT_EQ(Received().size(), 2u);
  EXPECT_TRUE(SpoolNames().empty());
  EXPECT_TRUE(HoldNames().empty());
}

TEST_F(DeliveryTest, ARefusedMessageIsPutAsideWhateverHoldingSays) {
  server_.settings().Put(Setting::Hold_Email, "0");
  auto exchanger = Exchanger();
  Spool("MSG_noto.eml", "From: s@a.example\r\nSubject: nobody\r\n\r\nbody\r\n");  // DATA refused
  server_.DeliverySweep();
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(SpoolNames().empty());
  EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_noto.eml"});
  EXPECT_EQ(server_.Delivered(), 0);
  EXPECT_FALSE(fs::exists(server_.exchanger_protocol().FileName())) << "no protocol line";
}

TEST_F(DeliveryTest, RefusalsAtEachStepAreTemporaryOrPermanentByTheirCode) {
  struct Case {
    std::vector<std::string> options;
    bool stays_in_spool;
  };
  const std::vector<Case> cases = {
      {{"--refuse-data", "554"}, false},
      {{"--refuse-data", "451"}, true},
      {{"--refuse-rcpt", "ann@office.example:550"}, false},
      {{"--pipelining", "--refuse-rcpt", "ann@office.example:550"}, false},
      {{"--refuse-rcpt", "ann@office.example:450"}, true},
  };
  for (const Case& c : cases) {
    auto exchanger = Exchanger(c.options);
    Spool("MSG_1.eml", "From: s@a.example\r\nTo: ann@office.example\r\n\r\nbody\r\n");
    server_.DeliverySweep();
    EXPECT_EQ(SpoolNames().size(), c.stays_in_spool ? 1u : 0u) << c.options.back();
    EXPECT_EQ(HoldNames().size(), c.stays_in_spool ? 0u : 1u) << c.options.back();
    for (const auto& name : HoldNames()) fs::remove(server_.paths().hold_folder + name);
    for (const auto& name : SpoolNames()) fs::remove(server_.paths().spool_folder + name);
    exchanger.reset();
  }
  EXPECT_TRUE(Received().empty());
}

TEST_F(DeliveryTest, AMessageAcceptedForSomeRecipientsIsDelivered) {
  auto exchanger = Exchanger({"--pipelining", "--refuse-rcpt", "bob@office.example:550"});
  Spool("MSG_1.eml", kMessage);
  server_.DeliverySweep();
  EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nann@office.example\nboss@office.example\n");
  EXPECT_EQ(server_.Delivered(), 1);
}

TEST_F(DeliveryTest, AnExchangerOutageLosesNothingAndSendsNothingTwice) {
  Spool("MSG_1.eml", kMessage);
  Spool("MSG_2.eml", kMessage);
  server_.DeliverySweep();  // nobody listens
  EXPECT_EQ(SpoolNames(), (std::vector<std::string>{"MSG_1.eml", "MSG_2.eml"}));
  EXPECT_TRUE(HoldNames().empty());
  EXPECT_EQ(server_.Delivered(), 0);

  auto exchanger = Exchanger();
  server_.DeliverySweep();
  server_.DeliverySweep();
  EXPECT_EQ(Received().size(), 4u) << "each message once";
  EXPECT_EQ(HoldNames(), (std::vector<std::string>{"MSG_1.eml", "MSG_2.eml"}));
  EXPECT_EQ(server_.Delivered(), 2);
}

TEST_F(DeliveryTest, AMessageDeliveredBeforeADisposalFailureIsNotSentAgain) {
  auto exchanger = Exchanger();
  std::string path = Spool("MSG_1.eml", kMessage);
  WriteFile(path + ".delivered", "");
  server_.DeliverySweep();
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(SpoolNames().empty());
  EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_1.eml"});

  // A file of the same name already in the hold folder: the new one is kept beside it.
  Spool("MSG_1.eml", kMessage);
  server_.DeliverySweep();
  EXPECT_EQ(HoldNames(), (std::vector<std::string>{"MSG_1-1.eml", "MSG_1.eml"}));
}

TEST_F(DeliveryTest, AuthLoginIsUsedWhenAUserIdIsSetAndOffered) {
  auto exchanger = Exchanger({"--auth", "relay:pa ss"});
  server_.settings().Put(Setting::eUserid, "relay");
  server_.settings().Put(Setting::ePassword, "wrong");
  Spool("MSG_1.eml", kMessage);
  server_.DeliverySweep();
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(SpoolNames().size(), 1u) << "a refused login leaves the message waiting";
  server_.settings().Put(Setting::ePassword, "pa ss");
  server_.DeliverySweep();
  EXPECT_EQ(Received().size(), 2u);
}

TEST_F(DeliveryTest, SettingsThatCannotWorkLeaveTheFileInTheSpool) {
  Spool("MSG_1.eml", kMessage);
  for (std::string port : {"abc", "0"}) {
    server_.settings().Put(Setting::ePort, port);
    server_.DeliverySweep();
  }
  server_.settings().Put(Setting::ePort, std::to_string(port_));
  server_.settings().Put(Setting::eHost, "");
  server_.DeliverySweep();
  EXPECT_EQ(SpoolNames(), std::vector<std::string>{"MSG_1.eml"});
}

TEST_F(DeliveryTest, OnlyEmlFilesAreSweptAndUnfinishedIntakeFilesWait) {
  auto exchanger = Exchanger();
  Spool("MSG_1.tmp", kMessage);
  Spool("test.txt", kMessage);
  fs::create_directory(server_.paths().spool_folder + "folder.eml");
  server_.DeliverySweep();
  EXPECT_TRUE(Received().empty());
}

TEST_F(DeliveryTest, TheFirstTickAfterMidnightLogsToTheOldDayThenRotates) {
  auto exchanger = Exchanger();
  clock_.Set(MakeLocalTime(2026, 12, 13, 23, 58, 0));
  FilterServer server(Options(), notices_, sweep_, nullptr);
  server.settings().Put(Setting::eHost, "127.0.0.1");
  server.settings().Put(Setting::ePort, std::to_string(port_));
  server.settings().Put(Setting::Protoco1_Exchanger, "1");
  server.settings().Put(Setting::ClearTime, "3");
  WriteFile(server.paths().spool_folder + "MSG_1.eml", kMessage);
  clock_.Set(MakeLocalTime(2026, 12, 14, 0, 0, 30));
  server.Timer2Timer();
  std::string old_day = server.paths().protocol_folder + "Exchanger_Logfile_13-12-2026.txt";
  EXPECT_EQ(ReadFile(old_day), "14.12.2026 00:00:30 Email from s@a.example was deliverd to "
                               "Ann <ann@office.example>, bob@office.example\r\n");
  EXPECT_EQ(server.exchanger_protocol().FileName(), server.paths().protocol_folder + "Exchanger_Logfile_14-12-2026.txt");
  EXPECT_TRUE(fs::exists(server.paths().protocol_folder + "SmtpServer_Logfile_14-12-2026.txt"));
  EXPECT_EQ(server.PeriodHour(), 0) << "midnight is a clear-time boundary";
}

}  // namespace
}  // namespace corvane
