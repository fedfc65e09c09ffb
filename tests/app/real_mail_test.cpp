// Real mail through build/Corvane --headless, judged at a real exchanger (aiosmtpd): every
// message reaches exactly the people its envelope names, byte for byte as its sender meant
// it. The messages and their checks are in scripts/real_mail.py.
#include <gtest/gtest.h>

#include <glob.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace corvane {
namespace {

using testing::ReadFile;
using testing::WriteFile;
namespace fs = std::filesystem;

class RealMail : public ::testing::Test {
 protected:
  // Corvane for office.example and its subdomains, no grey list and no block list (their
  // own tests are elsewhere), sweeping every 300 ms to an exchanger that takes at most 40
  // recipients a transaction. `server_keys` go into [Server]; `sweep_ms` is the sweep's
  // interval.
  void Start(const std::string& server_keys = "", const std::string& sweep_ms = "300") {
    fs::create_directory(received_);
    WriteFile(home_.path() / "config.txt",
              "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=" + std::to_string(smtp_port_) +
                  "\r\nHold_Emails=0\r\nAccepted_Domains=office.example, .office.example\r\n" + server_keys +
                  "[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=" +
                  std::to_string(exchanger_port_) + "\r\n[Spam]\r\nGreylisting=0\r\nSLS/RBL=0\r\n");
    exchanger_ = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", CORVANE_TEST_SCRIPTS "/exchanger.py", std::to_string(exchanger_port_), received_.string(),
        "--pipelining", "--max-rcpt", "40"});
    ASSERT_TRUE(testing::WaitListening(exchanger_port_));
    corvane_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{CORVANE_BINARY_DIR "/Corvane", "--headless", "--home", home_.path().string()},
        std::vector<std::string>{"CORVANE_STARTUP_MS=100", "CORVANE_SWEEP_MS=" + sweep_ms}, out_);
    ASSERT_TRUE(testing::WaitListening(smtp_port_));
  }
  std::string Run(const std::string& mode, const std::vector<std::string>& files = {}) {
    std::string command = "/usr/bin/python3 " CORVANE_TEST_SCRIPTS "/real_mail.py " + mode + " " +
                          std::to_string(smtp_port_) + " " + received_.string();
    for (const auto& f : files) command += " " + f;
    int status = 0;
    std::string out = testing::RunCommand(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }

  testing::TempFolder home_;
  fs::path received_ = home_.path() / "exchanger";
  std::string out_ = (home_.path() / "corvane.out").string();
  unsigned smtp_port_ = testing::FreePort();
  unsigned exchanger_port_ = testing::FreePort();
  std::unique_ptr<testing::ChildProcess> exchanger_;
  std::unique_ptr<testing::ChildProcess> corvane_;
};

TEST_F(RealMail, EachMessageReachesItsEnvelopeAndOnlyIt) {
  // A spool file of an older version (no envelope beside it, its lone dot rewritten) waits
  // from before the start: it goes by its headers, as it stands.
  const std::string old_file =
      "X-Case: old file\r\nFrom: s@a.example\r\nTo: old@office.example\r\n\r\nbefore\r\n,.\r\n..two\r\n";
  fs::create_directories(home_.path() / "MSG-IN");
  WriteFile(home_.path() / "MSG-IN" / "MSG_13-12-2026 05-30-40-000.eml", old_file);
  Start();
  for (int i = 0; i < 500 && !fs::exists(received_ / "001.env"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(received_ / "001.env"), "s@a.example\nold@office.example\n");
  EXPECT_EQ(ReadFile(received_ / "001.eml"), old_file);

  Run("routing");
  EXPECT_EQ(corvane_->Terminate(), 0);
  EXPECT_TRUE(fs::is_empty(home_.path() / "MSG-IN")) << "nothing left, no envelope either";
  // An open relay is said at start; this one names its domains.
  EXPECT_EQ(ReadFile(out_).find("No accepted domains"), std::string::npos);
}

// With Deliver_At_Once a message goes to the exchanger when it is taken, not at the next
// sweep (an hour away here), and what waited from before goes at the start; without, it
// waits for the sweep.
TEST_F(RealMail, DeliverAtOnceHandsAMessageOverWithoutWaitingForTheSweep) {
  fs::create_directories(home_.path() / "MSG-IN");
  WriteFile(home_.path() / "MSG-IN" / "MSG_13-12-2026 05-30-40-000.eml",
            "From: s@a.example\r\nTo: old@office.example\r\n\r\nfrom before\r\n");
  Start("Deliver_At_Once=1\r\n", "3600000");
  for (int i = 0; i < 1000 && !fs::exists(received_ / "001.env"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(received_ / "001.env"), "s@a.example\nold@office.example\n") << "at the start";
  for (const char* to : {"anna@office.example", "bert@office.example"}) {
    int status = 0;
    const std::string out = testing::RunCommand(
        "swaks --server 127.0.0.1:" + std::to_string(smtp_port_) + " --from s@a.example --to " + to + " --body at-once",
        &status);
    ASSERT_EQ(status, 0) << out;
  }
  for (int i = 0; i < 1000 && !fs::exists(received_ / "003.env"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One sweep may take both, in the spool's order.
  const std::set<std::string> envelopes = {ReadFile(received_ / "002.env"), ReadFile(received_ / "003.env")};
  EXPECT_EQ(envelopes,
            (std::set<std::string>{"s@a.example\nanna@office.example\n", "s@a.example\nbert@office.example\n"}));
  // Nothing was left waiting, so the next message needs no pause after that sweep: it goes
  // well within the few seconds woken sweeps keep apart while the exchanger defers.
  int status = 0;
  const std::string out = testing::RunCommand(
      "swaks --server 127.0.0.1:" + std::to_string(smtp_port_) + " --from s@a.example --to carl@office.example",
      &status);
  ASSERT_EQ(status, 0) << out;
  const auto sent = std::chrono::steady_clock::now();
  while (!fs::exists(received_ / "004.env") && std::chrono::steady_clock::now() - sent < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(2500)) << "it waited out a pause";
  EXPECT_EQ(ReadFile(received_ / "004.env"), "s@a.example\ncarl@office.example\n");
  EXPECT_EQ(corvane_->Terminate(), 0);
  EXPECT_TRUE(fs::is_empty(home_.path() / "MSG-IN"));
}

TEST_F(RealMail, WithoutDeliverAtOnceAMessageWaitsForTheSweep) {
  Start("", "3600000");
  int status = 0;
  const std::string out = testing::RunCommand(
      "swaks --server 127.0.0.1:" + std::to_string(smtp_port_) + " --from s@a.example --to anna@office.example",
      &status);
  ASSERT_EQ(status, 0) << out;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(received_ / "001.env")) << "delivered before its sweep";
  EXPECT_EQ(corvane_->Terminate(), 0);
  EXPECT_FALSE(fs::is_empty(home_.path() / "MSG-IN")) << "it waits in the spool";
}

TEST_F(RealMail, EveryShapeAndARealCorpusArriveByteForByte) {
  // The email package's own test messages, as Python ships them.
  std::vector<std::string> corpus;
  glob_t found{};
  if (::glob("/usr/lib/python3*/test/test_email/data/msg_*.txt", 0, nullptr, &found) == 0) {
    for (std::size_t i = 0; i < found.gl_pathc; ++i) corpus.emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  EXPECT_GE(corpus.size(), 40u) << "libpython3-testsuite's messages are missing";
  Start();
  std::string out = Run("bytes", corpus);
  std::size_t at = out.find(" messages compared");
  ASSERT_NE(at, std::string::npos) << out;
  std::size_t start = out.rfind('\n', at);
  EXPECT_GE(std::stoul(out.substr(start == std::string::npos ? 0 : start + 1)), corpus.size() + 15) << out;
  EXPECT_EQ(corvane_->Terminate(), 0);
}

}  // namespace
}  // namespace corvane
