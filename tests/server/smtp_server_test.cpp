// The server's life: start and stop with open sessions, bind errors, idle time-out, broken
// clients. Real sockets on loopback.
#include "server/smtp_server.h"

#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "platform/tcp_listener.h"
#include "support/recording_events.h"
#include "support/smtp_test_client.h"

namespace corvane {
namespace {

using testing::RecordingEvents;
using testing::SmtpTestClient;
using namespace std::chrono_literals;

// Takes a real SMTP server through starting, stopping, failing to bind and coping with broken
// clients. Each test finds a server already started on loopback, drives it through SmtpTestClient
// and reads from RecordingEvents what the application was told. Sessions run on the server's
// threads, so an event that follows from a client's action is awaited with Eventually(), while
// after Stop() the counts must be right at once. A changed setting goes between Stop() and
// Start().
class SmtpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 takes any free port, so tests do not compete for a fixed one.
    server_.SetBinding("127.0.0.1", 0);
    server_.SetGreeting(220, "Welcome to Corvane Server 1.60");
    server_.Start();
  }
  // Polls until the condition holds; the server works on its own threads.
  static bool Eventually(const std::function<bool()>& condition) {
    // At most 500 waits of 10 ms, about five seconds, then one last look; a condition that holds
    // returns at once.
    for (int i = 0; i < 500; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return condition();
  }
  // Declared before server_, which refers to it and so must be destroyed first.
  RecordingEvents events_;
  TIdSMTPServer server_{events_};
};

TEST_F(SmtpServerTest, StopEndsEveryOpenSessionWhateverItWaitsFor) {
  SmtpTestClient idle(server_.BoundPort());
  idle.ReadReply();
  SmtpTestClient in_data(server_.BoundPort());
  in_data.ReadReply();
  in_data.SendRaw("EHLO x\r\nMAIL FROM:<s@a.org>\r\nRCPT TO:<r@b.org>\r\nDATA\r\n");
  // The replies to EHLO, MAIL, RCPT and DATA; from here on the session waits for message lines.
  for (int i = 0; i < 4; ++i) in_data.ReadReply();
  in_data.SendRaw("Subject: unfinished\r\n");
  SmtpTestClient in_auth(server_.BoundPort());
  in_auth.ReadReply();
  in_auth.SendRaw("EHLO x\r\nAUTH LOGIN\r\n");
  // The EHLO reply, then the prompt for the user name, which stays unanswered.
  in_auth.ReadReply();
  in_auth.ReadReply();
  // All three sessions must be open before the stop, or the count of three disconnects would prove
  // nothing.
  ASSERT_TRUE(Eventually([&] { return server_.SessionCount() == 3; }));

  server_.Stop();

  EXPECT_FALSE(server_.Active());
  // Read without polling: Stop() may return only when the sessions have ended and been reported.
  EXPECT_EQ(server_.SessionCount(), 0u);
  EXPECT_EQ(events_.Count("disconnect"), 3);
  EXPECT_EQ(events_.Count("message"), 0);
  EXPECT_TRUE(idle.WaitClosed());
  EXPECT_TRUE(in_data.WaitClosed());
  EXPECT_TRUE(in_auth.WaitClosed());
  // The client's constructor throws when it cannot connect, so the listener is gone too.
  EXPECT_THROW(SmtpTestClient{server_.BoundPort()}, std::runtime_error);
}

TEST_F(SmtpServerTest, StartsAgainAfterStop) {
  server_.Stop();
  server_.Start();
  // The port is asked for again, as a new start on port 0 may bring another.
  SmtpTestClient client(server_.BoundPort());
  EXPECT_EQ(client.ReadReply(), "220 Welcome to Corvane Server 1.60\r\n");
}

TEST_F(SmtpServerTest, BindingThatCannotBeUsedFailsTheStart) {
  TIdSMTPServer second(events_);
  second.SetBinding("127.0.0.1", server_.BoundPort());
  // Caught by hand because the text of the error is checked, not only its type.
  try {
    second.Start();
    ADD_FAILURE() << "started on a port in use";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("Address already in use"), std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(second.Active());

  // An address of no interface of this machine (documentation range; bind sends nothing).
  second.SetBinding("203.0.113.7", 0);
  EXPECT_THROW(second.Start(), std::system_error);
  // Names under .invalid do not resolve; a failed look-up must surface as the same exception type
  // as a failed bind.
  second.SetBinding("not-an-address.invalid", 0);
  EXPECT_THROW(second.Start(), std::system_error);
  EXPECT_FALSE(second.Active());
}

TEST_F(SmtpServerTest, IdleSessionIsToldTimeoutAndClosed) {
  server_.Stop();
  server_.SetIdleTimeout(200ms);
  server_.Start();
  SmtpTestClient client(server_.BoundPort());
  client.ReadReply();
  client.Send("EHLO x");
  client.ReadReply();
  // Nothing was sent after EHLO: this reply comes unasked once 200 ms have passed.
  EXPECT_EQ(client.ReadReply(), "421 4.4.2 Timeout\r\n");
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(Eventually([&] { return events_.Count("disconnect") == 1; }));
}

TEST_F(SmtpServerTest, ClientLeavingInTheMiddleOfDataDeliversNothing) {
  {
    SmtpTestClient client(server_.BoundPort());
    client.ReadReply();
    client.SendRaw("HELO x\r\nMAIL FROM:<s@a.org>\r\nRCPT TO:<r@b.org>\r\nDATA\r\n");
    for (int i = 0; i < 4; ++i) client.ReadReply();
    client.SendRaw("Subject: half\r\nbody without end");
  }
  // The end of the session is awaited first; only then is a count of zero messages final.
  EXPECT_TRUE(Eventually([&] { return events_.Count("disconnect") == 1; }));
  EXPECT_EQ(events_.Count("message"), 0);
}

TEST_F(SmtpServerTest, OverlongLineEndsTheSessionWithoutReply) {
  SmtpTestClient exact(server_.BoundPort());
  exact.ReadReply();
  exact.SendRaw(std::string(16383, 'x') + "\r\n");  // 16384 bytes before the LF: taken
  EXPECT_EQ(exact.ReadReply().substr(0, 9), "500 5.5.2");

  SmtpTestClient over(server_.BoundPort());
  over.ReadReply();
  // A bare CR ends no line. The text grows by 5 bytes up to 16385, one more than the limit, and
  // arrives as a single line without LF.
  std::string cr_only;
  while (cr_only.size() <= 16384) cr_only += "NOOP\r";
  over.SendRaw(cr_only);
  EXPECT_EQ(over.ReadReply(), "");  // closed, no reply
  EXPECT_TRUE(Eventually([&] { return events_.Count("disconnect") >= 1; }));
}

TEST_F(SmtpServerTest, BinaryGarbageGetsRepliesNeverACrash) {
  SmtpTestClient client(server_.BoundPort());
  client.ReadReply();
  std::string garbage;
  // 7919 is odd, so each run of 256 steps yields every byte value once, NUL, CR and LF among them.
  // The garbage therefore falls into several lines.
  for (int i = 0; i < 4000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  client.SendRaw(garbage + "\r\nNOOP\r\n");
  std::string last;
  // How many replies the garbage draws is left open: reading goes on to the NOOP's reply, or to
  // the empty string of a closed connection.
  for (std::string reply = client.ReadReply(); !reply.empty(); reply = client.ReadReply()) {
    last = reply;
    if (reply == "250 2.0.0 Ok\r\n") break;
  }
  EXPECT_EQ(last, "250 2.0.0 Ok\r\n");
}

TEST_F(SmtpServerTest, ManyConcurrentSessionsEachGetTheirOwnMessage) {
  constexpr int kClients = 16;
  std::vector<std::thread> clients;
  // Counted up by all client threads, hence atomic.
  std::atomic<int> accepted{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      SmtpTestClient client(server_.BoundPort());
      client.ReadReply();
      std::string n = std::to_string(c);
      client.SendRaw("EHLO c" + n + "\r\nMAIL FROM:<s" + n + "@a.org>\r\nRCPT TO:<r@b.org>\r\nDATA\r\n");
      for (int i = 0; i < 4; ++i) client.ReadReply();
      client.SendRaw("Subject: " + n + "\r\n\r\nbody " + n + "\r\n.\r\nQUIT\r\n");
      if (client.ReadReply() == "250 2.6.0 Message Accepted\r\n") ++accepted;
      client.ReadReply();
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(accepted, kClients);
  auto messages = events_.Messages();
  // Sessions finish in any order, and std::unique only drops equal neighbours, so the list is
  // sorted first. Sixteen distinct texts mean that no session was given another's message.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(std::unique(messages.begin(), messages.end()) - messages.begin(), kClients);
  EXPECT_TRUE(Eventually([&] { return events_.Count("disconnect") == kClients; }));
}

}  // namespace
}  // namespace corvane
