// End to end with real SMTP clients: Python's smtplib and swaks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "smtp/server.h"
#include "support/recording_events.h"
#include "support/run_command.h"

namespace corvane {
namespace {

using testing::RecordingEvents;

// Starts a server with recorded events for each test, on a port the system picks, so that programs
// outside this process can connect to it.
class RealClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.SetBinding("127.0.0.1", 0);
    server_.SetGreeting(220, "Welcome to Corvane Server 1.60");
    server_.Start();
  }
  RecordingEvents events_;
  SmtpServer server_{events_};
};

TEST_F(RealClientTest, PythonSmtplibLogsInAndSendsAMessage) {
  int status = 0;
  // CORVANE_TEST_SCRIPTS has to be a string literal, since the compiler joins it with its
  // neighbours. The script gets the port, user and password as arguments.
  std::string out = testing::RunCommand("/usr/bin/python3 " CORVANE_TEST_SCRIPTS "/smtplib_send.py " +
                                            std::to_string(server_.BoundPort()) + " user secret",
                                        &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "250 2.6.0 Message Accepted\n");
  ASSERT_EQ(events_.Messages().size(), 1u);
  // SMTP clients double a dot that begins a line and the server takes one away again. The body's
  // lone dot travels as two, so it doesn't end the message and arrives as written.
  EXPECT_EQ(events_.Messages()[0],
            "From: Sender <s@a.example>\r\nTo: r@b.example\r\nSubject: smtplib test\r\n\r\n"
            "first line\r\n.starts with a dot\r\n..two dots\r\n.\r\nlast line\r\n");
  auto calls = events_.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "login user/secret"), calls.end());
}

TEST_F(RealClientTest, SwaksSendsThroughAuthLogin) {
  // The shell's exit status tells whether swaks is on the path; without it the test is skipped,
  // not failed.
  if (std::system("command -v swaks >/dev/null 2>&1") != 0) GTEST_SKIP() << "swaks not installed";
  int status = 0;
  std::string out = testing::RunCommand("swaks --server 127.0.0.1:" + std::to_string(server_.BoundPort()) +
                                            " --auth LOGIN --auth-user user --auth-password secret"
                                            " --from s@a.example --to r@b.example --body 'hello' --timeout 10",
                                        &status);
  ASSERT_EQ(status, 0) << out;
  // Swaks prints the dialogue and marks server lines with an arrow. The match is exact, including
  // the two spaces before "welcome".
  EXPECT_NE(out.find("<-  235 2.7.0  welcome user"), std::string::npos) << out;
  EXPECT_NE(out.find("<-  250 2.6.0 Message Accepted"), std::string::npos) << out;
  EXPECT_EQ(events_.Messages().size(), 1u);
}

}  // namespace
}  // namespace corvane
