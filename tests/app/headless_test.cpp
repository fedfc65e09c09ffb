// build/Corvane --headless end to end: a real SMTP client (smtplib), a real DNS server
// (dnsmasq) for the block list, everything on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <thread>

#include "support/run_command.h"
#include "support/temp_folder.h"

extern char** environ;

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

unsigned FreePort(int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool Accepts(unsigned port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

class Process {
 public:
  Process(std::vector<std::string> args, std::vector<std::string> env, const std::string& out_file = "/dev/null") {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> all_env(env);
    for (char** e = environ; *e != nullptr; ++e) all_env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : all_env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (out_file + (out_file == "/dev/null" ? "" : ".err")).c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Sends SIGTERM and returns the exit status, or -1 when it did not end in time.
  int Terminate() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(Headless, FiltersRealMailOnLoopback) {
  if (access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "dnsmasq not installed";
  TempFolder home;
  unsigned smtp_port = FreePort(SOCK_STREAM);
  unsigned dns_port = FreePort(SOCK_DGRAM);
  WriteFile(home.path() / "config.txt",
            "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=" + std::to_string(smtp_port) +
                "\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=9\r\n"
                "[Spam]\r\nGreylisting=1\r\nGreylisting_Different_IPS=0\r\nSLS/RBL=1\r\nBlockedWords=1\r\n"
                "BlockedEmail=1\r\nBlockedIPs=1\r\n");
  WriteFile(home.path() / "Blocked_Words.txt", "VIAGRA\r\n");

  Process dns({"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
               "--listen-address=127.0.0.1", "--bind-interfaces", "--port=" + std::to_string(dns_port),
               "--user=root", "--pid-file=", "--address=/2.0.0.127.bl.spamcop.net/127.0.0.2",
               "--address=/bl.spamcop.net/"},
              {});
  ASSERT_TRUE(dns.Started());
  std::string out = (home.path() / "corvane.out").string();
  Process corvane({CORVANE_BINARY_DIR "/Corvane", "--headless", "--home", home.path().string()},
                  {"CORVANE_STARTUP_MS=100", "CORVANE_DNS=127.0.0.1:" + std::to_string(dns_port),
                   "LC_TIME=de_DE.UTF-8"},
                  out);
  ASSERT_TRUE(corvane.Started());
  for (int i = 0; i < 500 && !Accepts(smtp_port); ++i) std::this_thread::sleep_for(10ms);

  std::string dialogue = testing::RunCommand("/usr/bin/python3 " CORVANE_TEST_SCRIPTS "/e2e_client.py " + std::to_string(smtp_port));
  const std::string greylist =
      "451 4.7.1 Message delayed, see https://en.wikipedia.org/wiki/Greylisting ; Please try again later\n";
  EXPECT_EQ(dialogue,
            "first RCPT " + greylist +
            "retry RCPT 250 2.1.5 r@b.example Address Okay\n"
            "retry DATA 250 2.6.0 Message Accepted\n"
            "spam RCPT 250 2.1.5 r@b.example Address Okay\n"
            "spam DATA 554 4.2.0 Spam Message deleted. Please try never again!\n"
            "after-spam RCPT " + greylist +
            "listed RCPT 550 5.7.1 IP=127.0.0.2 Sender Not Permitted\n"
            "listed-again MAIL 550 5.7.1 x@c.example Sender Not Permitted\n");

  EXPECT_EQ(corvane.Terminate(), 0);

  // The grey list file holds the first contact's key; the removal after the spam message
  // and the re-adding at the next attempt each reached it by a save.
  EXPECT_EQ(ReadFile(home.path() / "Greylist.txt"), "r@b.example - 127.0.0.1 - s@a.example\r\n");
  std::vector<std::filesystem::path> spool;
  for (const auto& e : std::filesystem::directory_iterator(home.path() / "MSG-IN")) spool.push_back(e.path());
  ASSERT_EQ(spool.size(), 1u);
  EXPECT_EQ(spool[0].extension(), ".eml");
  EXPECT_EQ(ReadFile(spool[0]),
            "From: s@a.example\r\nTo: r@b.example\r\nSubject: hello\r\n\r\nA clean message.\r\n..dot\r\n");
  std::string log = ReadFile(out);
  EXPECT_NE(log.find("Last Blocked Words Action: "), std::string::npos) << log;
  EXPECT_NE(log.find(" -> VIAGRA -> s@a.example"), std::string::npos) << log;
  EXPECT_NE(log.find("Server stoped at: "), std::string::npos) << log;
  for (const auto& e : std::filesystem::directory_iterator(home.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("ERG_")) << "result files are removed";
  }
}

}  // namespace
}  // namespace corvane
