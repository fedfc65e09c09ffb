// Corvane as installed: `cmake --install` into a staging folder, the systemd unit checked
// offline, the installed program serving a real SMTP client, and the Debian package's files.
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

const char* const kInstalled[] = {"usr/lib/corvane/Corvane", "usr/lib/corvane/corvane-lookup",
                                  "usr/lib/corvane/CV_autostart", "usr/lib/corvane/CV-readme.txt",
                                  "usr/lib/systemd/system/corvane.service"};

// A port somebody else listens on.
class TakenPort {
 public:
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
  static void SetUpTestSuite() {
    stage_ = new TempFolder;
    int status = 0;
    install_log_ = RunCommand(
        "DESTDIR=" + stage_->path().string() + " cmake --install " CORVANE_BINARY_DIR " --prefix /usr", &status);
    install_status_ = status;
  }
  static void TearDownTestSuite() {
    delete stage_;
    stage_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(install_status_, 0) << install_log_; }
  static fs::path Staged(const std::string& path) { return stage_->path() / path; }

  static inline TempFolder* stage_ = nullptr;
  static inline std::string install_log_;
  static inline int install_status_ = -1;
};

TEST_F(InstalledServiceTest, PutsTheProgramsInOneFolderWithLinksAndTheUnit) {
  for (const char* path : kInstalled) EXPECT_TRUE(fs::is_regular_file(Staged(path))) << path;
  for (const char* program : {"Corvane", "corvane-lookup", "CV_autostart"}) {
    fs::path link = Staged(std::string("usr/bin/") + program);
    ASSERT_TRUE(fs::is_symlink(link)) << program;
    EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/corvane") / program);
    EXPECT_TRUE(fs::equivalent(link, Staged(std::string("usr/lib/corvane/") + program)));
  }
  std::string unit = ReadFile(Staged("usr/lib/systemd/system/corvane.service"));
  for (const char* line : {"ExecStart=/usr/lib/corvane/Corvane --headless --home /var/lib/corvane\n", "User=corvane\n",
                           "AmbientCapabilities=CAP_NET_BIND_SERVICE\n", "Restart=on-failure\n", "KillSignal=SIGTERM\n",
                           "ProtectSystem=strict\n", "ReadWritePaths=/var/lib/corvane\n", "PrivateTmp=yes\n",
                           "NoNewPrivileges=yes\n", "AssertPathExists=/var/lib/corvane/config.txt\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
}

TEST_F(InstalledServiceTest, TheUnitPassesSystemdsOwnCheck) {
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze not installed";
  // The check wants the program where the unit names it: a copy naming the staged one.
  TempFolder units;
  std::string unit = ReadFile(Staged("usr/lib/systemd/system/corvane.service"));
  const std::string installed = "/usr/lib/corvane/";
  for (std::size_t at; (at = unit.find(" " + installed)) != std::string::npos ||
                       (at = unit.find("=" + installed)) != std::string::npos;) {
    unit.replace(at + 1, installed.size(), Staged("usr/lib/corvane/").string());
  }
  WriteFile(units.path() / "corvane.service", unit);
  int status = 0;
  std::string out = RunCommand(
      "SYSTEMD_LOG_LEVEL=warning systemd-analyze verify " + (units.path() / "corvane.service").string(), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");
}

TEST_F(InstalledServiceTest, TheInstalledProgramServesARealClient) {
  if (access("/usr/bin/swaks", X_OK) != 0) GTEST_SKIP() << "swaks not installed";
  TempFolder home;
  unsigned port = testing::FreePort();
  WriteFile(home.path() / "config.txt",
            "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=" + std::to_string(port) +
                "\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=9\r\n"
                "[Spam]\r\nGreylisting=0\r\nSLS/RBL=0\r\n");
  std::string out = (home.path() / "corvane.out").string();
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
  fs::permissions(stage_->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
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
  std::string out = RunCommand(
      "cd / && timeout 60 setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME=" + user.path().string() +
          " CORVANE_STARTUP_MS=100 " + Staged("usr/bin/Corvane").string() + " --headless",
      &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << out;
  EXPECT_TRUE(fs::is_directory(data / "MSG-IN")) << out;
  EXPECT_NE(out.find("The server did not start; Corvane ends."), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(Staged("usr/lib/corvane/config.txt")));
  EXPECT_FALSE(fs::exists(Staged("usr/lib/corvane/MSG-IN")));
}

TEST(DebianPackage, CarriesTheInstalledFilesAndItsDependencies) {
  if (access("/usr/bin/dpkg-deb", X_OK) != 0) GTEST_SKIP() << "dpkg-deb not installed";
  TempFolder out;
  int status = 0;
  std::string log = RunCommand("cd " + out.path().string() +
                                   " && cpack -G DEB --config " CORVANE_BINARY_DIR
                                   "/CPackConfig.cmake -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip",
                               &status);
  ASSERT_EQ(status, 0) << log;
  fs::path package;
  for (const auto& e : fs::directory_iterator(out.path())) {
    if (e.path().extension() == ".deb") package = e.path();
  }
  ASSERT_FALSE(package.empty()) << log;
  EXPECT_EQ(package.filename().string().rfind("corvane_1.60_", 0), 0u) << package;
  std::string contents = RunCommand("dpkg-deb --contents " + package.string());
  for (const char* path : kInstalled)
    EXPECT_NE(contents.find(std::string("./") + path + "\n"), std::string::npos) << path;
  for (const char* link :
       {"./usr/bin/Corvane -> ../lib/corvane/Corvane", "./usr/bin/CV_autostart -> ../lib/corvane/CV_autostart"}) {
    EXPECT_NE(contents.find(link), std::string::npos) << link << "\n" << contents;
  }
  std::string depends = RunCommand("dpkg-deb --field " + package.string() + " Depends");
  for (const char* needed : {"adduser", "libqt6widgets6", "libcurl4", "libsodium23"}) {
    EXPECT_NE(depends.find(needed), std::string::npos) << needed << " in " << depends;
  }
  EXPECT_NE(
      RunCommand("dpkg-deb --fsys-tarfile " + package.string() + " | tar -xO ./usr/lib/systemd/system/corvane.service")
          .find("ExecStart=/usr/lib/corvane/Corvane --headless"),
      std::string::npos);
  RunCommand("dpkg-deb --control " + package.string() + " " + (out.path() / "control").string());
  std::string postinst = ReadFile(out.path() / "control" / "postinst");
  EXPECT_NE(postinst.find("adduser --system --group --home /var/lib/corvane"), std::string::npos);
  EXPECT_NE(postinst.find("install -d -m 0750 -o corvane -g corvane /var/lib/corvane"), std::string::npos);
  EXPECT_EQ(postinst.find("systemctl enable"), postinst.find("systemctl enable --now corvane\" >&2"))
      << "the package itself enables nothing";
  EXPECT_EQ(postinst.find("systemctl start"), std::string::npos) << "and starts nothing";
  EXPECT_EQ(std::filesystem::status(out.path() / "control" / "postrm").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

}  // namespace
}  // namespace corvane
