// Corvane as installed: `cmake --install` into a staging folder, the systemd unit checked
// offline, the installed program serving a real SMTP client and started by a user. The Debian
// packages themselves: debian_packages_test.cpp.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/child_process.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunCommand;
using testing::TempFolder;
using testing::WriteFile;

// The paths are relative to the staging root and must stay without a leading slash: Staged joins
// them with fs::path's operator/, which drops the stage when the right side is absolute.
const char* const kInstalled[] = {"usr/lib/corvane/Corvane",
                                  "usr/lib/corvane/corvane-lookup",
                                  "usr/lib/corvane/CV-readme.txt",
                                  "usr/lib/corvane-desktop/Corvane",
                                  "usr/lib/corvane-desktop/CV_autostart",
                                  "usr/lib/systemd/system/corvane.service",
                                  "usr/share/man/man8/Corvane.8.gz",
                                  "usr/share/man/man1/corvane-lookup.1.gz",
                                  "usr/share/man/man1/CV_autostart.1.gz"};

// A port somebody else listens on.
class TakenPort {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one at bind, and
  // getsockname reads back which it was. SOCK_CLOEXEC keeps programs started by the test from
  // inheriting the socket, so the port is held by this object alone and is free again after the
  // destructor's close.
  TakenPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 1);
    socklen_t length = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~TakenPort() { close(fd_); }
  unsigned Port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

class InstalledServiceTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one installation and should leave it as they
  // found it. A failed install is only recorded here; SetUp reports it.
  static void SetUpTestSuite() {
    stage_ = new TempFolder;
    int status = 0;
    // CMake puts DESTDIR in front of the prefix, so a file meant for /usr/bin lands in usr/bin
    // below the stage while the installed files can still name /usr paths.
    install_log_ = RunCommand(
        "DESTDIR=" + stage_->path().string() + " cmake --install " CORVANE_BINARY_DIR " --prefix /usr", &status);
    install_status_ = status;
  }
  static void TearDownTestSuite() {
    delete stage_;
    stage_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so no test looks into a half-filled
  // stage. The install's own output becomes the failure message.
  void SetUp() override { ASSERT_EQ(install_status_, 0) << install_log_; }
  static fs::path Staged(const std::string& path) { return stage_->path() / path; }

  static inline TempFolder* stage_ = nullptr;
  static inline std::string install_log_;
  // Starts at -1 so that SetUp fails unless an install has really reported 0.
  static inline int install_status_ = -1;
};

// The server's programs in one folder, the window build and its watchdog in another, links in bin.
TEST_F(InstalledServiceTest, PutsTheProgramsInTheirFoldersWithLinksAndTheUnit) {
  for (const char* path : kInstalled) EXPECT_TRUE(fs::is_regular_file(Staged(path))) << path;
  const struct {
    const char* link;
    const char* target;
  } links[] = {{"usr/bin/Corvane", "../lib/corvane/Corvane"},
               {"usr/bin/corvane-lookup", "../lib/corvane/corvane-lookup"},
               {"usr/bin/CV_autostart", "../lib/corvane-desktop/CV_autostart"},
               {"usr/lib/corvane-desktop/CV-readme.txt", "../corvane/CV-readme.txt"}};
  // Three separate checks: is_symlink looks at the link itself, read_symlink compares the stored
  // text, and is_regular_file follows the link. The targets must be relative to resolve inside the
  // stage: usr/bin with ../lib/corvane/Corvane gives usr/lib/corvane/Corvane, while an absolute
  // target would lead to the running system's folders.
  for (const auto& l : links) {
    ASSERT_TRUE(fs::is_symlink(Staged(l.link))) << l.link;
    EXPECT_EQ(fs::read_symlink(Staged(l.link)), fs::path(l.target));
    EXPECT_TRUE(fs::is_regular_file(Staged(l.link))) << l.link << " leads nowhere";
  }
  std::string unit = ReadFile(Staged("usr/lib/systemd/system/corvane.service"));
  // The newline belongs to each expected text: "User=corvane" alone would also be found in a line
  // that goes on with more characters.
  for (const char* line :
       {"ExecStart=/usr/lib/corvane/Corvane --headless --home /var/lib/corvane\n", "User=corvane\n",
        "AmbientCapabilities=CAP_NET_BIND_SERVICE\n", "Restart=on-failure\n", "KillSignal=SIGTERM\n",
        "ProtectSystem=strict\n", "ReadWritePaths=/var/lib/corvane\n", "PrivateTmp=yes\n", "NoNewPrivileges=yes\n",
        "AssertPathExists=/var/lib/corvane/config.txt\n", "StandardError=journal\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
}

TEST_F(InstalledServiceTest, TheUnitPassesSystemdsOwnCheck) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze not installed";
  // The check wants the program where the unit names it: a copy naming the staged one.
  TempFolder units;
  std::string unit = ReadFile(Staged("usr/lib/systemd/system/corvane.service"));
  const std::string installed = "/usr/lib/corvane/";
  // Each round replaces one path that follows a blank or an equals sign, and at + 1 keeps that
  // character. "ExecStart=/usr/lib/corvane/Corvane" becomes "ExecStart=", the stage's path, then
  // "/usr/lib/corvane/Corvane". The loop ends because the new text has the stage's folder name
  // before "/usr/lib/corvane/", so neither search finds it again. Paths under /var/lib/corvane do
  // not match and stay.
  for (std::size_t at; (at = unit.find(" " + installed)) != std::string::npos ||
                       (at = unit.find("=" + installed)) != std::string::npos;) {
    unit.replace(at + 1, installed.size(), Staged("usr/lib/corvane/").string());
  }
  // The copy keeps the .service ending, from which systemd tells the unit's type.
  WriteFile(units.path() / "corvane.service", unit);
  int status = 0;
  std::string out = RunCommand(
      "SYSTEMD_LOG_LEVEL=warning systemd-analyze verify " + (units.path() / "corvane.service").string(), &status);
  EXPECT_EQ(status, 0) << out;
  // Status 0 is not enough: a warning printed along with it fails the test too. The log level
  // above keeps messages below a warning out of this output.
  EXPECT_EQ(out, "");
}

TEST_F(InstalledServiceTest, TheInstalledProgramServesARealClient) {
  if (access("/usr/bin/swaks", X_OK) != 0) GTEST_SKIP() << "swaks not installed";
  TempFolder home;
  unsigned port = testing::FreePort();
  // The spool count at the end needs the message still lying in MSG-IN, so no exchanger is started
  // for this test. Greylisting is off because a first contact would otherwise be put off instead
  // of accepted.
  WriteFile(home.path() / "config.txt",
            "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=" + std::to_string(port) +
                "\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=9\r\n"
                "[Spam]\r\nGreylisting=0\r\nSLS/RBL=0\r\n");
  std::string out = (home.path() / "corvane.out").string();
  // Started through the link in usr/bin, as a user's shell would find it, so the link is tried
  // along with the program.
  testing::ChildProcess corvane({Staged("usr/bin/Corvane").string(), "--headless", "--home", home.path().string()},
                                {"CORVANE_STARTUP_MS=100", "XDG_CONFIG_HOME=" + (home.path() / "cfg").string()}, out);
  ASSERT_TRUE(corvane.Started());
  ASSERT_TRUE(testing::WaitListening(port));
  int status = 0;
  std::string dialogue = RunCommand("swaks --server 127.0.0.1:" + std::to_string(port) +
                                        " --from s@a.example --to r@b.example --helo client.example"
                                        " --header 'Subject: installed' --body 'Through the installed program.'",
                                    &status);
  EXPECT_EQ(status, 0) << dialogue;
  EXPECT_NE(dialogue.find("<-  250 2.6.0 Message Accepted"), std::string::npos) << dialogue;
  // The server is ended before its folder and output are read, so neither changes during the
  // checks.
  EXPECT_EQ(corvane.Terminate(), 0);
  int spooled = 0;
  for (const auto& e : fs::directory_iterator(home.path() / "MSG-IN")) {
    if (e.path().extension() != ".eml") continue;
    ++spooled;
    EXPECT_NE(ReadFile(e.path()).find("Through the installed program."), std::string::npos);
  }
  EXPECT_EQ(spooled, 1);
  EXPECT_NE(ReadFile(out).find("Server started at: "), std::string::npos) << ReadFile(out);
}

// A user's start of the installed program (the watchdog's, say) without --home: the
// program's folder is not the user's to write, so the data goes to the user's data folder;
// a server that cannot start (port 25 without the right to bind it) ends with status 1.
TEST_F(InstalledServiceTest, AUsersStartKeepsItsDataInTheUsersDataFolderAndAFailedStartEnds) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
  TempFolder user;
  // This sets the stage to 0755: the other user can pass through it and read it to run the
  // program, but cannot create anything in it.
  fs::permissions(stage_->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  // The folder belongs to the account running the test, so the other user needs the open mode to
  // write here.
  fs::permissions(user.path(), fs::perms::all);
  // The server's port is taken, for any user: the start fails.
  TakenPort taken;
  const fs::path data = user.path() / ".local" / "share" / "corvane";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::all);
  WriteFile(data / "config.txt",
            "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=" + std::to_string(taken.Port()) + "\r\n");
  fs::permissions(data / "config.txt", fs::perms::all);
  int status = 0;
  // The variables stand after env -i because it empties the environment first; HOME is what leads
  // the program to the data folder. If the server started in spite of the taken port, timeout
  // would end it after 60 seconds with a status other than 1.
  std::string out = RunCommand(
      "cd / && timeout 60 setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME=" + user.path().string() +
          " CORVANE_STARTUP_MS=100 " + Staged("usr/bin/Corvane").string() + " --headless",
      &status);
  // RunCommand hands back a wait status, not the bare exit code, so the macros are needed; they
  // also tell an exit with 1 from a death by signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
  // MSG-IN was not made by the test, so finding it shows that the program had chosen this folder
  // before the start failed.
  EXPECT_TRUE(fs::is_directory(data / "MSG-IN")) << out;
  EXPECT_NE(out.find("The server did not start; Corvane ends."), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(Staged("usr/lib/corvane/config.txt")));
  EXPECT_FALSE(fs::exists(Staged("usr/lib/corvane/MSG-IN")));
}

}  // namespace
}  // namespace corvane
