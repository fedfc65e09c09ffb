// The session protocol with real sessions on loopback and a fixed clock.
#include "records/session_protocol.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "records/protocol_files.h"
#include "support/fixed_clock.h"
#include "support/recording_events.h"
#include "support/records_fixture.h"
#include "support/smtp_test_client.h"
#include "support/temp_folder.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FixedClock;
using testing::ReadFile;
using testing::RecordingEvents;
using testing::SmtpTestClient;
using testing::TempFolder;

// Runs a real SmtpServer on loopback and reads back the protocol file its sessions leave. The
// settings, stamps and temporary folder come from the base fixture, which is constructed first, so
// the members below can be built from them.
class SessionProtocolTest : public testing::RecordsFixture {
 protected:
  void SetUp() override {
    // The file name was fixed when protocol_ was constructed, before SetUp() runs, but the folder
    // for the day's files has to be there before the first session writes an entry.
    std::filesystem::create_directory(dir_.path() / "Protocol");
    settings_.Put(Setting::kSessionProtocol, "1");
    // Port 0 lets the system choose a free port, so test runs side by side do not collide. Clients
    // ask BoundPort() for the number after Start().
    server_.SetBinding("127.0.0.1", 0);
    server_.SetGreeting(220, "Welcome to Corvane Server 1.60");
    // Set before Start(), so that the very first session accepted already gets a log.
    server_.SetTrafficLogFactory(SessionProtocolFactory(protocol_, settings_, stamps_));
    server_.Start();
  }
  std::string File() const { return protocol_.FileName(); }
  // The last entry of a session is written just after its disconnect event.
  std::string WaitForEntry(const std::string& text) {
    // Looks up to 500 times with 10 ms between looks, so a missing entry costs about five seconds
    // before the test goes on.
    for (int i = 0; i < 500; ++i) {
      std::string content = ReadFile(File());
      if (content.find(text) != std::string::npos) return content;
      std::this_thread::sleep_for(10ms);
    }
    // When time is up, the file's last content is returned instead of failing here, so the
    // caller's comparison shows what was written.
    return ReadFile(File());
  }

  // Declared before server_ and therefore destroyed after it: the server's log factory was made
  // from protocol_, and the file object must outlive the sessions that write to it.
  SessionProtocol protocol_{stamps_.MakeDailyLogName(kSessionLogPrefix)};
  RecordingEvents events_;
  SmtpServer server_{events_};
};

// Compares the whole file byte for byte, so a changed order, a missing entry or another line
// ending fails the test.
TEST_F(SessionProtocolTest, RecordsARealSessionFromConnectedToDisconnected) {
  std::string p;
  {
    SmtpTestClient client(server_.BoundPort());
    // Entries start with the client's address and port as the server sees them, and the port
    // differs in each run, so it is taken from the open socket.
    p = "127.0.0.1:" + std::to_string(client.LocalPort()) + " ";
    client.ReadReply();
    // NOOP ends in a lone LF on purpose, to appear as <LF> where the other commands show <EOL>.
    // The two lines after AUTH LOGIN are the answers to the server's two 334 prompts and must be
    // logged masked.
    for (const char* line : {"EHLO x\r\n", "AUTH LOGIN\r\n", "dXNlcg==\r\n", "c2VjcmV0\r\n", "NOOP\n", "QUIT\r\n"}) {
      client.SendRaw(line);
      // Waiting for each reply before the next send fixes the order of the Recv and Sent entries.
      client.ReadReply();
    }
    settings_.Put(Setting::kSessionProtocol, "0");  // read once, at the connect
  }
  // The fixed clock gives every Recv and Sent entry the same time. The two Stat entries carry
  // none.
  const std::string t = "13.12.2026 05:30:40: ";
  // The four-line EHLO reply is a single Sent entry with four <EOL> marks. A masked login answer
  // is logged as asterisks alone, without even its <EOL>.
  EXPECT_EQ(WaitForEntry("Disconnected."),
            p + "Stat Connected.\r\n" + p + "Sent " + t + "220 Welcome to Corvane Server 1.60<EOL>\r\n" + p + "Recv " +
                t + "EHLO x<EOL>\r\n" + p + "Sent " + t +
                "250-Hello x<EOL>250-AUTH LOGIN<EOL>250-ENHANCEDSTATUSCODES<EOL>250 PIPELINING<EOL>\r\n" + p + "Recv " +
                t + "AUTH LOGIN<EOL>\r\n" + p + "Sent " + t + "334 VXNlcm5hbWU6<EOL>\r\n" + p + "Recv " + t +
                "********\r\n" + p + "Sent " + t + "334 UGFzc3dvcmQ6<EOL>\r\n" + p + "Recv " + t + "********\r\n" + p +
                "Sent " + t + "235 2.7.0  welcome user<EOL>\r\n" + p + "Recv " + t + "NOOP<LF>\r\n" + p + "Sent " + t +
                "250 2.0.0 Ok<EOL>\r\n" + p + "Recv " + t + "QUIT<EOL>\r\n" + p + "Sent " + t +
                "221 Signing Off<EOL>\r\n" + p + "Stat Disconnected.\r\n");
  EXPECT_EQ(std::filesystem::path(File()).filename(), "SmtpServer_Logfile_13-12-2026.txt");
}

TEST_F(SessionProtocolTest, ASessionThatConnectedWhileTheBoxWasOffLeavesNoLine) {
  settings_.Put(Setting::kSessionProtocol, "0");
  {
    SmtpTestClient client(server_.BoundPort());
    client.ReadReply();
    client.Send("QUIT");
    client.ReadReply();
  }
  // The first client has read its greeting and left by now, so its session had already seen the
  // box off when it connected.
  settings_.Put(Setting::kSessionProtocol, "1");
  {
    SmtpTestClient client(server_.BoundPort());
    client.ReadReply();
    client.Send("QUIT");
    client.ReadReply();
  }
  std::string content = WaitForEntry("Disconnected.");
  // The second session alone makes five lines: connected, greeting sent, QUIT received, sign-off
  // sent, disconnected. Any line from the first session would raise the count.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 5) << content;
}

TEST_F(SessionProtocolTest, EveryAuthArgumentIsMaskedButTheMechanism) {
  std::string p;
  {
    SmtpTestClient client(server_.BoundPort());
    p = "127.0.0.1:" + std::to_string(client.LocalPort()) + " ";
    client.ReadReply();
    // Covers an initial response after PLAIN, one after LOGIN, and an argument standing where the
    // mechanism belongs. The last is masked whole, since it is not a mechanism's name and may be a
    // credential.
    for (const char* line : {"EHLO x\r\n", "AUTH PLAIN AHMyIYPRs7KhncL7\r\n", "AUTH LOGIN dXNlcg==\r\n",
                             "AUTH dXNlcjpzZWNyZXQ=\r\n", "QUIT\r\n"}) {
      client.SendRaw(line);
      client.ReadReply();
    }
  }
  const std::string t = "13.12.2026 05:30:40: ";
  std::string content = WaitForEntry("Disconnected.");
  EXPECT_NE(content.find(p + "Recv " + t + "AUTH PLAIN ********\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find(p + "Recv " + t + "AUTH LOGIN ********\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find(p + "Recv " + t + "AUTH ********\r\n"), std::string::npos) << content;
  // Searches the whole file, so a credential repeated in a logged reply would be found as well as
  // one in a Recv entry.
  for (const char* secret : {"AHMyIYPRs7KhncL7", "dXNlcg==", "dXNlcjpzZWNyZXQ="}) {
    EXPECT_EQ(content.find(secret), std::string::npos) << secret;
  }
}

TEST_F(SessionProtocolTest, AuthLinesThatAreNoCommandOrNeverEndAreMaskedToo) {
  {
    SmtpTestClient client(server_.BoundPort());
    client.ReadReply();
    // Both lines go out in one write. The tab in place of a space keeps the second from being
    // taken as a command, yet its argument has to be masked all the same.
    client.SendRaw("EHLO x\r\nAUTH\tPLAIN c2VjcmV0LW9uZQ==\r\n");
    client.ReadReply();
    // The reply before this one answered EHLO. This one quotes the rejected line back, so the
    // masking has to cover the reply as well as the log.
    EXPECT_EQ(client.ReadReply(), "500 5.0.0 'AUTH\tPLAIN ********': command not understood.\r\n");
    // No line break follows, so the server never gets a complete line; what it holds at the
    // disconnect is still logged, masked.
    client.SendRaw("AUTH PLAIN c2VjcmV0LXR3bw");  // the client leaves in the middle of it
  }
  std::string content = WaitForEntry("Disconnected.");
  EXPECT_EQ(content.find("c2VjcmV0LW9uZQ"), std::string::npos) << content;
  EXPECT_EQ(content.find("c2VjcmV0LXR3bw"), std::string::npos) << content;
  EXPECT_NE(content.find("AUTH PLAIN ********"), std::string::npos) << content;
}

TEST_F(SessionProtocolTest, AFileThatCannotBeOpenedCostsItsEntriesOnly) {
  // The folder "missing" does not exist, so opening the file fails. The client must notice
  // nothing: greeting and replies stay as usual.
  protocol_.SwitchTo(dir_.Folder() + "missing/SmtpServer_Logfile_x.txt");
  SmtpTestClient client(server_.BoundPort());
  EXPECT_EQ(client.ReadReply(), "220 Welcome to Corvane Server 1.60\r\n");
  client.Send("NOOP");
  EXPECT_EQ(client.ReadReply(), "250 2.0.0 Ok\r\n");
}

TEST(EscapeLineBreaks, WritesCrLfThenLoneCrAndLf) {
  // A CR pairs only with an LF right after it. The tail \n\r\r\n therefore reads as LF, then a
  // lone CR, then one CRLF.
  EXPECT_EQ(EscapeLineBreaks("a\r\nb\rc\nd\n\r\r\n"), "a<EOL>b<CR>c<LF>d<LF><CR><EOL>");
  // The explicit length 2 keeps the NUL in the string; built from the bare literal it would be
  // empty. Bytes other than CR and LF pass unchanged.
  EXPECT_EQ(EscapeLineBreaks(std::string("\0x", 2)), std::string("\0x", 2));
}

TEST(RotateProtocolFiles, SwitchesBothFilesAtTheNewDate) {
  TempFolder dir;
  std::filesystem::create_directory(dir.path() / "Protocol");
  // One second before midnight, so both names built below carry the 13th.
  FixedClock clock(MakeLocalTime(2026, 12, 13, 23, 59, 59));
  TimeFormats formats("de_DE.UTF-8");
  NameStamps stamps(clock, formats, dir.Folder() + "Protocol/");
  SettingsModel settings(dir.Folder() + "config.txt", SecretBox(dir.path() / "k"));
  // The exchanger protocol is given the settings and consults its own switch, so the box is ticked
  // before the first Write.
  settings.Put(Setting::kExchangerProtocol, "1");
  SessionProtocol session(stamps.MakeDailyLogName(kSessionLogPrefix));
  ExchangerProtocol exchanger(stamps.MakeDailyLogName(kExchangerLogPrefix), settings);
  session.Append("old day\r\n");
  exchanger.Write("old delivery");

  clock.Set(MakeLocalTime(2026, 12, 14, 0, 1, 30));
  // Moving the clock does not rename anything by itself; this call takes the new date and switches
  // both files together.
  RotateProtocolFiles(stamps, exchanger, session);
  const std::string folder = dir.Folder() + "Protocol/";
  EXPECT_EQ(session.FileName(), folder + "SmtpServer_Logfile_14-12-2026.txt");
  EXPECT_EQ(exchanger.FileName(), folder + "Exchanger_Logfile_14-12-2026.txt");
  EXPECT_TRUE(std::filesystem::exists(session.FileName())) << "created empty at once";
  EXPECT_EQ(ReadFile(session.FileName()), "");
  // Append writes its text as given, while Write ends the line itself: "new delivery" arrives in
  // the file with CRLF added.
  session.Append("new day\r\n");
  exchanger.Write("new delivery");
  EXPECT_EQ(ReadFile(folder + "SmtpServer_Logfile_13-12-2026.txt"), "old day\r\n");
  EXPECT_EQ(ReadFile(folder + "SmtpServer_Logfile_14-12-2026.txt"), "new day\r\n");
  EXPECT_EQ(ReadFile(folder + "Exchanger_Logfile_13-12-2026.txt"), "old delivery\r\n");
  EXPECT_EQ(ReadFile(folder + "Exchanger_Logfile_14-12-2026.txt"), "new delivery\r\n");
}

}  // namespace
}  // namespace corvane
