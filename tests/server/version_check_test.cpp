// The version check against a real HTTP server on loopback (and the same server as a proxy).
#include "server/version_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/child_process.h"
#include "support/recording_notices.h"
#include "support/temp_folder.h"

namespace corvane {
namespace {

using testing::ReadFile;

// Compares what the version check tells the user, and the bytes it sends, against a Python update
// server run as a child process. Serve() starts that server in a mode that fixes its answer;
// Check() runs one check and returns the notices it caused; requests.txt in the temp folder holds
// what the server received. The same port plays the update host and, in one test, the proxy. A
// notice is recorded with its kind in front, "message: " or "update notice: ", so one comparison
// covers kind and text.
const std::string kCurrent = "message: Your Version of Corvane is the current Version!";

class VersionCheckTest : public ::testing::Test {
 protected:
  // An update server answering as `mode` says (see update_server.py).
  void Serve(const std::string& mode) {
    // The old process has to give up the port before the next one can take it.
    server_.reset();
    std::filesystem::remove(dir_.path() / "requests.txt");
    server_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", CORVANE_TEST_SCRIPTS "/update_server.py", std::to_string(port_),
                                 mode, dir_.path().string()});
    // ASSERT_TRUE leaves by a plain return, so Serve() has to stay void.
    ASSERT_TRUE(testing::WaitListening(port_));
    std::filesystem::remove(dir_.path() / "requests.txt");  // the probe's
  }
  // An empty host stands for the loopback server. Notices are cleared first, so the result holds
  // those of this check alone, and a new VersionCheck is built each time from the settings and
  // time-outs of the moment.
  std::vector<std::string> Check(bool asked, const std::string& host = "") {
    notices_.Clear();
    VersionCheck check(host.empty() ? "127.0.0.1:" + std::to_string(port_) : host, settings_, model_, timeouts_,
                       cancel_);
    check.CheckForNewVersion(asked);
    return notices_.All();
  }
  // Compared letter for letter: this text and the message of the version check must change
  // together.
  std::string Error(const std::string& host) const {
    return "message: ERROR ! Could not open http://" + host +
           "/Corvane.htm for update check! Please try manualy to open the URL in your Browser and check there "
           "for updates!";
  }

  // model_ comes before notices_ and settings_, which are built on it. server_ comes last, so its
  // process is let go before the folder it writes into.
  testing::TempFolder dir_;
  unsigned port_ = testing::FreePort();
  Model model_;
  testing::RecordingNotices notices_{model_};
  SettingsModel settings_{dir_.Folder() + "config.txt", SecretBox(dir_.path() / "key"), &model_};
  VersionCheckTimeouts timeouts_;
  CancelSignal cancel_;
  std::unique_ptr<testing::ChildProcess> server_;
};

TEST_F(VersionCheckTest, ABuildWithoutAnUpdateServerAsksNothing) {
  Serve("body:1.61");
  // Built by hand, because Check() would turn an empty host into the loopback address.
  VersionCheck check("", settings_, model_, timeouts_, cancel_);
  check.CheckForNewVersion(false);
  EXPECT_TRUE(notices_.All().empty()) << "nothing at the start";
  check.CheckForNewVersion(true);
  EXPECT_EQ(notices_.All(), std::vector<std::string>{std::string("message: ") + kNoUpdateServer});
  // The server was running and could have recorded a request, so the absent file shows that none
  // was made.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "requests.txt"));
}

TEST_F(VersionCheckTest, TheReplysFirstLineDecides) {
  // One reply with the notices for a check the user asked for and for one at the start. They
  // differ only when the version is current: that is told to a user who asked and otherwise kept
  // quiet.
  struct Case {
    const char* mode;
    std::vector<std::string> asked;
    std::vector<std::string> unasked;
  };
  // "\\n" reaches the script as a backslash and an n, and the script makes the line end of it. In
  // the notice each line ends with CR LF whatever ended it before: LF after 1.61 and CR after
  // "smaller fixes" both come out as CR LF.
  const Case cases[] = {
      {"body:1.60\\n", {kCurrent}, {}},
      {"body:1.60", {kCurrent}, {}},
      // Any other text is "newer": a blank, an older version, several lines.
      {"body:1.60 \\n", {"update notice: 1.60 \r\n"}, {"update notice: 1.60 \r\n"}},
      {"body:1.6", {"update notice: 1.6\r\n"}, {"update notice: 1.6\r\n"}},
      {"body:1.61\\nsmaller fixes\\r1.62 soon\\n",
       {"update notice: 1.61\r\nsmaller fixes\r\n1.62 soon\r\n"},
       {"update notice: 1.61\r\nsmaller fixes\r\n1.62 soon\r\n"}},
      {"body:\\n", {"update notice: \r\n"}, {"update notice: \r\n"}},
      {"body:", {}, {}},
      {"status:404", {}, {}},
      {"status:500", {}, {}},
      {"redirect:14", {"update notice: 1.61\r\n"}, {"update notice: 1.61\r\n"}},
      {"redirect:15", {}, {}},  // the fifteenth redirect is not followed, and nothing is said
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Serve(c.mode);
    EXPECT_EQ(Check(true), c.asked);
    EXPECT_EQ(Check(false), c.unasked);
  }
}

TEST_F(VersionCheckTest, TheRequestCarriesItsFieldsInOrderDirectAndThroughAProxy) {
  Serve("body:1.60\\n");
  Check(true);
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  // The whole file is compared, so a second request would fail here too.
  EXPECT_EQ(ReadFile(dir_.path() / "requests.txt"),
            "GET /attachments/CV_Version.txt HTTP/1.0\r\nConnection: keep-alive\r\nHost: " + host +
                "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n----\r\n");

  // Through a proxy the full address goes to the proxy: the update host need not resolve.
  std::filesystem::remove(dir_.path() / "requests.txt");
  settings_.Put(Setting::kProxyHost, "127.0.0.1");
  settings_.Put(Setting::kProxyPort, std::to_string(port_));
  // Applies the proxy values put above, before Check() builds its request from them.
  settings_.ApplyProxyFields();
  EXPECT_EQ(Check(true, "update.corvane.invalid"), std::vector<std::string>{kCurrent});
  // Three things change through a proxy: the request line carries the full URL, Proxy-Connection
  // replaces Connection, and Host names the update host, not the proxy.
  EXPECT_EQ(ReadFile(dir_.path() / "requests.txt"),
            "GET http://update.corvane.invalid/attachments/CV_Version.txt HTTP/1.0\r\n"
            "Proxy-Connection: keep-alive\r\nHost: update.corvane.invalid\r\nAccept: text/html, */*\r\n"
            "Accept-Encoding: identity\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n----\r\n");
}

TEST_F(VersionCheckTest, FailuresToReachTheServerAreToldEvenWhenNobodyAsked) {
  // Nothing listens.
  const std::string closed = "127.0.0.1:" + std::to_string(testing::FreePort());
  EXPECT_EQ(Check(false, closed), std::vector<std::string>{Error(closed)});
  // A server that never answers: the time-out ends the wait.
  timeouts_.total = std::chrono::milliseconds(500);
  Serve("silent");
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(Check(true), std::vector<std::string>{Error(host)});
  // A proxy server without a port cannot be reached.
  settings_.Put(Setting::kProxyHost, "127.0.0.1");
  settings_.Put(Setting::kProxyPort, "0");
  settings_.ApplyProxyFields();
  // The message names the update host even though it is the proxy that cannot be reached.
  EXPECT_EQ(Check(true), std::vector<std::string>{Error(host)});
}

TEST_F(VersionCheckTest, AStopEndsTheWaitWithoutAWord) {
  // Far longer than the test should take, so that only the cancel signal can end the wait early.
  timeouts_.total = std::chrono::seconds(60);
  Serve("silent");
  // Check() blocks this thread, so the signal has to come from another.
  std::thread stop([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel_.Raise();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Check(true), std::vector<std::string>{});
  stop.join();
  // Half the time-out: staying below it shows that the signal ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST(VersionReply, SplitsAtEveryKindOfLineEndAndStopsAtNul) {
  // CR LF counts as one line end, and an end after the last line opens no further line: "\r\n" is
  // one empty line, not two. The NUL case gives its length, 4 + 1 + 4 = 9, because a string built
  // from the bare literal would already stop at the NUL.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"1.60", {"1.60"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"\r\n", {""}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {std::string("1.60\0junk", 9), {"1.60"}},
  };
  for (const auto& [body, lines] : cases) EXPECT_EQ(VersionCheck::ReplyLines(body), lines) << body;
}

}  // namespace
}  // namespace corvane
