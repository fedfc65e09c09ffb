// build/Corvane --headless in a working folder where another account planted links, FIFOs
// and devices: nothing is written through a link, no link or FIFO is sent as mail, and a
// start that meets one in place of a settings or list file ends at once and says why.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/child_process.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace corvane {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// The day's protocol name part as the program makes it under de_DE, `days` from now.
std::string DayName(int days) {
  // Shifts the time by whole days of 86400 seconds and formats it in local time, with day and
  // month in two digits: 5 March 2024 gives "05-03-2024". Those 10 characters and the closing zero
  // fit the 16 byte buffer.
  std::time_t t = std::time(nullptr) + days * 24 * 3600;
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%d-%m-%Y", &local);
  return text;
}

// A directory iterator promises no order, so the names are sorted to be compared with a fixed
// list. It does not go into subfolders.
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PlantedFiles, NoLinkIsWrittenThroughOrSentAndNoFifoHoldsTheSweep) {
  TempFolder home;
  const std::filesystem::path outside = home.path() / "outside";
  const std::filesystem::path received = home.path() / "exchanger";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(received);
  std::filesystem::create_directories(home.path() / "work" / "MSG-IN");
  std::filesystem::create_directories(home.path() / "work" / "Protocol");
  const std::filesystem::path work = home.path() / "work";
  // Known text, so anything written through one of the links shows up as a difference at the end.
  WriteFile(outside / "target", "root's own file\n");
  // A complete message with sender and recipient, so it could be sent if the program followed the
  // link to it.
  WriteFile(outside / "secret.eml", "From: boss@office.example\r\nTo: thief@elsewhere.example\r\n\r\nsecret\r\n");
  // Today's and tomorrow's protocols, the hold folder, and two spool names.
  for (int day : {0, 1}) {
    for (const char* prefix : {"SmtpServer_Logfile_", "Exchanger_Logfile_"}) {
      std::filesystem::create_symlink(outside / "target", work / "Protocol" / (prefix + DayName(day) + ".txt"));
    }
  }
  // With Hold_Emails=1 the program wants to store messages in this folder; if it followed the
  // link, a new file would appear in outside.
  std::filesystem::create_directory_symlink(outside, work / "Recived_Emails");
  std::filesystem::create_symlink(outside / "secret.eml", work / "MSG-IN" / "MSG_planted.eml");
  // Opening a FIFO to read normally blocks until somebody opens it to write, and nobody does here,
  // so a plain open would hold up the sweep for good.
  ASSERT_EQ(::mkfifo((work / "MSG-IN" / "MSG_fifo.eml").c_str(), 0600), 0);

  unsigned smtp_port = testing::FreePort();
  unsigned exchanger_port = testing::FreePort();
  // Holding and both protocols are switched on so that the program really tries to write at each
  // planted place; switched off, the test would pass without showing anything.
  WriteFile(work / "config.txt",
            "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=" + std::to_string(smtp_port) +
                "\r\nHold_Emails=1\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\n"
                "Port=" +
                std::to_string(exchanger_port) +
                "\r\n[Spam]\r\nGreylisting=0\r\nSLS/RBL=0\r\n"
                "[Protocol]\r\nExchanger=1\r\nSMTP=1\r\n");
  testing::ChildProcess exchanger(
      {"/usr/bin/python3", CORVANE_TEST_SCRIPTS "/exchanger.py", std::to_string(exchanger_port), received.string()});
  ASSERT_TRUE(testing::WaitListening(exchanger_port));
  const std::string out = (home.path() / "corvane.out").string();
  // The locale sets how the program writes the date in its protocol names. It must agree with
  // DayName, or the planted links would not lie where the program writes.
  testing::ChildProcess corvane({CORVANE_BINARY_DIR "/Corvane", "--headless", "--home", work.string()},
                                {"CORVANE_STARTUP_MS=100", "CORVANE_SWEEP_MS=300", "LC_TIME=de_DE.UTF-8"}, out);
  ASSERT_TRUE(testing::WaitListening(smtp_port));

  int status = 0;
  std::string sent = testing::RunCommand("/usr/bin/python3 " CORVANE_TEST_SCRIPTS "/smtplib_send.py " +
                                             std::to_string(smtp_port) + " nobody nothing --no-login",
                                         &status);
  ASSERT_EQ(status, 0) << sent;
  // Waits up to 1000 times 10 ms, about 10 seconds. Running out is not an error at this point; the
  // list of received files below shows it.
  for (int i = 0; i < 1000 && !std::filesystem::exists(received / "001.env"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // With a sweep every 300 ms, one second leaves room for about three more.
  std::this_thread::sleep_for(std::chrono::seconds(1));  // more sweeps: nothing is sent twice
  EXPECT_EQ(corvane.Terminate(), 0) << "a FIFO in the spool must not hold the program";

  // The message that came over SMTP went to the exchanger once; the planted ones never.
  EXPECT_EQ(Names(received), (std::vector<std::string>{"001.eml", "001.env", "commands.log"}));
  // The sender and recipient of the message sent over SMTP; the planted message would bring the
  // addresses from its own header.
  EXPECT_EQ(ReadFile(received / "001.env"), "s@a.example\nr@b.example\n");
  // Nothing reached or appeared outside the working folder.
  EXPECT_EQ(ReadFile(outside / "target"), "root's own file\n");
  // No third name: neither a held message nor a new protocol came in through the links.
  EXPECT_EQ(Names(outside), (std::vector<std::string>{"secret.eml", "target"}));
  // The planted link is still a link, so it was neither removed as if sent nor replaced by a file.
  EXPECT_TRUE(std::filesystem::is_symlink(work / "MSG-IN" / "MSG_planted.eml"));

  // Passing over a planted file must not be silent: each refusal has to leave its line in the
  // error output. The protocol's line is matched only up to the date, so the day of the run does
  // not matter.
  const std::string err = ReadFile(out + ".err");
  for (const std::string& said : {
           (work / "Recived_Emails").string() + "/ is a link, which is not followed",
           std::string("MSG_planted.eml: passed over: it, or a folder on its way, is a link"),
           std::string("MSG_fifo.eml: passed over: it is no regular file"),
           "Session protocol not written to " + (work / "Protocol" / "SmtpServer_Logfile_").string(),
           std::string("Exchanger protocol line lost"),
       }) {
    EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
  }
}

TEST(PlantedFiles, ALinkFifoOrHugeFileInPlaceOfASettingsOrListFileEndsTheStartAtOnce) {
  struct Case {
    const char* name;
    // Gets the full path of the file to plant, in a folder made fresh for the case.
    std::function<void(const std::filesystem::path&)> plant;
    std::string said;
  };
  // Each case would go wrong in its own way if the file were simply opened: a FIFO blocks,
  // /dev/zero never ends, and the 2 MiB file exceeds what a settings file may hold. The linked
  // address list is readable and well formed, so only its being a link can be the reason for
  // refusing it. The lock's link points to a file that does not exist, which a creating open would
  // make.
  const std::vector<Case> cases = {
      {"config.txt", [](const auto& p) { ::mkfifo(p.c_str(), 0600); }, "it is no regular file"},
      {"config.txt", [](const auto& p) { WriteFile(p, std::string(2 * 1024 * 1024, '#')); },
       "bytes such a file may hold"},
      {"Greylist.txt", [](const auto& p) { ::mkfifo(p.c_str(), 0600); }, "it is no regular file"},
      {"Blocked_Words.txt", [](const auto& p) { ::mkfifo(p.c_str(), 0600); }, "it is no regular file"},
      {"Blocked_IPs.txt", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "is a link, which is not followed"},
      {"Blocked_Email_Adr.txt",
       [](const auto& p) {
         WriteFile(p.parent_path() / "elsewhere.txt", "someone@else.example\r\n");
         std::filesystem::create_symlink(p.parent_path() / "elsewhere.txt", p);
       },
       "is a link, which is not followed"},
      {".corvane.lock", [](const auto& p) { std::filesystem::create_symlink("/tmp/elsewhere.lock", p); },
       "is a link, which is not followed"},
  };
  for (const Case& c : cases) {
    TempFolder home;
    unsigned smtp_port = testing::FreePort();
    // When config.txt is the planted file, the test must not write one first, or mkfifo would find
    // the name taken. In the other cases a valid one is needed, so that the start gets as far as
    // the list or lock file.
    if (std::string(c.name) != "config.txt") {
      WriteFile(home.path() / "config.txt",
                "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=" + std::to_string(smtp_port) +
                    "\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=9\r\n");
    }
    c.plant(home.path() / c.name);
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    // If the start hangs, timeout kills it after 30 seconds, so the test comes back and fails on
    // the 20 second limit instead of hanging too.
    std::string out = testing::RunCommand("CORVANE_STARTUP_MS=100 timeout -s KILL 30 " CORVANE_BINARY_DIR
                                          "/Corvane --headless --home " +
                                              home.path().string(),
                                          &status);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name << " hung the start";
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.name << "\n" << out;
    // The message must name the very file that was refused, with its path, so that whoever runs
    // the server can find it.
    EXPECT_NE(out.find((home.path() / c.name).string()), std::string::npos) << c.name << "\n" << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << c.name << "\n" << out;
    // Shows that the lock file was not created through its link.
    EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere.lock"));
  }
}

}  // namespace
}  // namespace corvane
