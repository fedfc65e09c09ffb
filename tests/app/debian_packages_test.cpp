// The two Debian packages as an administrator meets them: made once per run by the ctest
// fixture debian_packages (cpack of this build), installed into a scratch root with real
// dpkg, the installed program run as the service user, purged; the headless program's
// libraries by ldd; lintian's verdict.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// The underscore straight after the name keeps "corvane" from matching a file that begins with
// "corvane-desktop_". Gives an empty path when nothing matches, which SetUp reports as a failure.
fs::path Package(const std::string& name) {
  for (const auto& e : fs::directory_iterator(CORVANE_PACKAGE_DIR)) {
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    if (e.path().filename().string().rfind(name + "_1.60-2_", 0) == 0 && e.path().extension() == ".deb")
      return e.path();
  }
  return {};
}

// Every entry but folders, as dpkg-deb lists it ("./usr/bin/x -> target" for a link).
std::set<std::string> Contents(const fs::path& package) {
  std::set<std::string> entries;
  std::istringstream listing(RunCommand("dpkg-deb --contents " + package.string()));
  for (std::string line; std::getline(listing, line);) {
    // The first column is the mode, whose leading d marks a folder. Folders are left out because
    // both packages may hold the same ones, such as ./usr/bin.
    if (line.empty() || line[0] == 'd') continue;
    // The path follows the mode, owner, size and time columns. at + 1 skips the blank but keeps
    // the "./" that the expected entries begin with.
    const std::size_t at = line.find(" ./");
    if (at != std::string::npos) entries.insert(line.substr(at + 1));
  }
  return entries;
}

// Asked for one field, dpkg-deb prints its value without the field's name, so the first line of a
// Description is the short description itself.
std::string Field(const fs::path& package, const std::string& field) {
  return RunCommand("dpkg-deb --field " + package.string() + " " + field);
}

class DebianPackages : public ::testing::Test {
 protected:
  // A machine without dpkg-deb skips the tests, but a missing package fails them. Either way the
  // test body does not run, so the tests can use both paths unchecked.
  void SetUp() override {
    if (access("/usr/bin/dpkg-deb", X_OK) != 0) GTEST_SKIP() << "dpkg-deb not installed";
    server_ = Package("corvane");
    desktop_ = Package("corvane-desktop");
    // The message is joined at compile time, so CORVANE_PACKAGE_DIR must be a string literal.
    ASSERT_FALSE(server_.empty()) << "no corvane package in " CORVANE_PACKAGE_DIR;
    ASSERT_FALSE(desktop_.empty()) << "no corvane-desktop package in " CORVANE_PACKAGE_DIR;
  }
  fs::path server_;
  fs::path desktop_;
};

// The table names files that must be there, and others beside them are allowed. The comparison of
// the two packages afterwards covers every listed entry, not just those in the table.
TEST_F(DebianPackages, EachCarriesItsOwnFilesAndNoFileOfTheOther) {
  const std::map<std::string, std::vector<std::string>> expected = {
      {"corvane",
       {"./usr/lib/corvane/Corvane", "./usr/lib/corvane/corvane-lookup", "./usr/lib/corvane/CV-readme.txt",
        "./usr/bin/Corvane -> ../lib/corvane/Corvane", "./usr/bin/corvane-lookup -> ../lib/corvane/corvane-lookup",
        "./usr/lib/systemd/system/corvane.service", "./usr/share/man/man8/Corvane.8.gz",
        "./usr/share/man/man1/corvane-lookup.1.gz", "./usr/share/doc/corvane/copyright",
        "./usr/share/doc/corvane/changelog.Debian.gz"}},
      {"corvane-desktop",
       {"./usr/lib/corvane-desktop/Corvane", "./usr/lib/corvane-desktop/CV_autostart",
        "./usr/lib/corvane-desktop/CV-readme.txt -> ../corvane/CV-readme.txt",
        "./usr/bin/CV_autostart -> ../lib/corvane-desktop/CV_autostart",
        "./usr/share/applications/corvane-desktop.desktop", "./usr/share/man/man1/CV_autostart.1.gz",
        "./usr/share/doc/corvane-desktop/copyright", "./usr/share/doc/corvane-desktop/changelog.Debian.gz"}},
  };
  // The keys must be those of the table above: operator[] would answer an unknown name with an
  // empty set, and each expected file would be reported as missing.
  std::map<std::string, std::set<std::string>> contents = {{"corvane", Contents(server_)},
                                                           {"corvane-desktop", Contents(desktop_)}};
  for (const auto& [package, entries] : expected) {
    for (const std::string& entry : entries) EXPECT_TRUE(contents[package].contains(entry)) << package << ": " << entry;
  }
  // dpkg refuses a file that another package owns: the two share none.
  for (const std::string& entry : contents["corvane"]) {
    // Cuts a link's target off, since two packages clash over the path alone: "./usr/bin/Corvane
    // -> ../lib/corvane/Corvane" becomes "./usr/bin/Corvane". Without an arrow find gives npos and
    // the whole entry stays.
    const std::string path = entry.substr(0, entry.find(" -> "));
    for (const std::string& other : contents["corvane-desktop"]) {
      EXPECT_NE(other.substr(0, other.find(" -> ")), path) << "in both packages";
    }
  }
}

// Looks for parts of the field's text, not whole package names. "libssl3" is therefore also found
// in "libssl3t64", and the "libqt6" that the server must lack rules out every library whose name
// begins so.
TEST_F(DebianPackages, NameWhatTheyNeedAndDescribeThemselvesInDebiansForm) {
  struct Case {
    fs::path package;
    const char* field;
    std::vector<std::string> holds;
    std::vector<std::string> lacks;
  } cases[] = {
      {server_,
       "Depends",
       {"passwd", "libcurl4", "libsodium23", "libssl3", "libhiredis0.14"},
       {"libqt6", "corvane-desktop"}},
      {desktop_, "Depends", {"corvane (= 1.60-2)", "libqt6widgets6"}, {}},
      // The watchdog and the window build were the one package's before the split.
      {desktop_, "Breaks", {"corvane (<< 1.60-2)"}, {}},
      {desktop_, "Replaces", {"corvane (<< 1.60-2)"}, {}},
      {desktop_, "Recommends", {"qt6-qpa-plugins"}, {}},
      {server_, "Section", {"mail"}, {}},
      {desktop_, "Section", {"mail"}, {}},
  };
  for (const Case& c : cases) {
    const std::string value = Field(c.package, c.field);
    for (const std::string& word : c.holds) EXPECT_NE(value.find(word), std::string::npos) << c.field << ": " << value;
    for (const std::string& word : c.lacks) EXPECT_EQ(value.find(word), std::string::npos) << c.field << ": " << value;
  }
  for (const fs::path& package : {server_, desktop_}) {
    std::istringstream description(Field(package, "Description"));
    std::string line;
    std::getline(description, line);
    // The first line is the short description; the loop below sees only the long one.
    EXPECT_LT(line.size(), 80u) << line;
    int continued = 0;
    for (; std::getline(description, line); ++continued) {
      EXPECT_EQ(line.rfind(' ', 0), 0u) << "a continuation line begins with a blank: [" << line << "]";
      EXPECT_EQ(line.find(';'), std::string::npos) << "no list separator: [" << line << "]";
    }
    // At least three lines of long description.
    EXPECT_GT(continued, 2) << package;
  }
}

// The maintainer scripts belong to the server's package alone, executable.
TEST_F(DebianPackages, OnlyTheServersPackageHasMaintainerScripts) {
  TempFolder out;
  for (const auto& [package, scripts] : {std::pair{server_, true}, std::pair{desktop_, false}}) {
    // The stem drops ".deb" and differs between the packages, so each one's control files land in
    // a folder of their own.
    const fs::path control = out.path() / package.stem();
    RunCommand("dpkg-deb --control " + package.string() + " " + control.string());
    for (const char* script : {"postinst", "prerm", "postrm"}) {
      // Checks both directions: all three scripts exist for the server's package and none for the
      // desktop's. A failure ends the test before a missing file is asked for its permissions.
      ASSERT_EQ(fs::exists(control / script), scripts) << package << " " << script;
      if (scripts) {
        EXPECT_EQ(fs::status(control / script).permissions(), fs::perms(0755)) << script;
      }
    }
    if (!scripts) continue;
    // The administrator enables the service once the settings are written.
    const std::string postinst = ReadFile(control / "postinst");
    // The two positions agree when the first mention of "systemctl enable" is the hint printed to
    // standard error, and also when neither text occurs. A command placed before the hint would
    // make them differ.
    EXPECT_EQ(postinst.find("systemctl enable"), postinst.find("systemctl enable --now corvane\" >&2"));
    EXPECT_EQ(postinst.find("systemctl start"), std::string::npos);
  }
}

// ldd resolves every library the dynamic linker would load, directly or not.
TEST_F(DebianPackages, TheHeadlessProgramLinksNoQtAndTheWindowBuildDoes) {
  TempFolder out;
  int status = 0;
  // Both packages are unpacked into one folder, which works because they share no file. The &&
  // lets the status tell of a failure in either.
  RunCommand("dpkg-deb -x " + server_.string() + " " + out.Folder() + " && dpkg-deb -x " + desktop_.string() + " " +
                 out.Folder(),
             &status);
  ASSERT_EQ(status, 0);
  const struct {
    const char* program;
    bool qt;
  } cases[] = {{"usr/lib/corvane/Corvane", false},
               {"usr/lib/corvane/corvane-lookup", false},
               {"usr/lib/corvane-desktop/Corvane", true},
               {"usr/lib/corvane-desktop/CV_autostart", true}};
  for (const auto& c : cases) {
    const std::string libraries = RunCommand("ldd " + (out.path() / c.program).string(), &status);
    ASSERT_EQ(status, 0) << c.program << "\n" << libraries;
    // Proof that ldd really listed libraries. Without it, an output naming none would pass as a
    // program without Qt.
    EXPECT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libQt6") != std::string::npos, c.qt) << c.program << "\n" << libraries;
    // ldd can end with 0 although a library is missing, so the status checked above does not show
    // this.
    EXPECT_EQ(libraries.find("not found"), std::string::npos) << c.program << "\n" << libraries;
  }
}

// A root of its own for dpkg: what debootstrap would leave of the files the packages touch.
class ScratchRoot {
 public:
  // Leaves a system whose only user and group are root and whose package database is empty. A
  // corvane user found there later can only have come from the install or from the test itself.
  ScratchRoot() {
    // The service user must reach its folder through the scratch root.
    fs::permissions(folder_.path(), fs::perms(0755));
    for (const char* dir : {"etc", "var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
      fs::create_directories(folder_.path() / dir);
    }
    WriteFile(folder_.path() / "etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
    WriteFile(folder_.path() / "etc/group", "root:x:0:\n");
    WriteFile(folder_.path() / "etc/shadow", "root:*:19000:0:99999:7:::\n");
    WriteFile(folder_.path() / "etc/gshadow", "root:*::\n");
    // An empty status file is a valid database with no package installed.
    for (const char* file : {"var/lib/dpkg/status", "var/lib/dpkg/available"}) WriteFile(folder_.path() / file, "");
  }
  const fs::path& path() const { return folder_.path(); }
  // dpkg on this root, its scripts run here with DPKG_ROOT naming the root.
  std::string Dpkg(const std::string& action, int* status) const {
    // The root holds no shell or tools, so the maintainer scripts run outside it
    // (script-chrootless). Its database knows none of the libraries the packages depend on, hence
    // force-depends. Triggers are left unprocessed, as the packages that would handle them are not
    // there.
    return RunCommand("dpkg --root=" + path().string() +
                          " --force-script-chrootless --force-depends --force-not-root --no-triggers " + action,
                      status);
  }
  // The user's line of /etc/passwd, split at the colons.
  std::vector<std::string> User(const std::string& name) const {
    // In the result, [2] is the user id, [3] the group id, [5] the home folder and [6] the shell.
    // An empty field in the middle keeps its place. An unknown user gives an empty vector, so
    // callers check for seven fields before they index.
    std::istringstream lines(ReadFile(path() / "etc/passwd"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
      if (!fields.empty() && fields[0] == name) return fields;
    }
    return {};
  }

 private:
  TempFolder folder_;
};

// Follows one installation from dpkg's run through the user, folder and file modes to a start of
// the installed program. The ids read from the scratch passwd file serve for the ownership checks
// and for the program's start.
TEST_F(DebianPackages, InstallIntoARootMakeTheUserAndItsFolderAndRunAsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "dpkg --root needs root";
  if (access("/usr/sbin/useradd", X_OK) != 0) GTEST_SKIP() << "useradd not installed";
  ScratchRoot root;
  // Taken before dpkg runs: the scripts are not confined to the scratch root, so one that ignored
  // DPKG_ROOT would add its user to the machine itself.
  const std::string machines_users = ReadFile("/etc/passwd");
  int status = 0;
  std::string log = root.Dpkg("-i " + server_.string() + " " + desktop_.string(), &status);
  ASSERT_EQ(status, 0) << log;
  EXPECT_EQ(ReadFile("/etc/passwd"), machines_users) << "the machine's own users are untouched";
  EXPECT_NE(log.find("write the exchanger into /var/lib/corvane/config.txt"), std::string::npos) << log;

  const std::vector<std::string> user = root.User("corvane");
  ASSERT_EQ(user.size(), 7u) << ReadFile(root.path() / "etc/passwd");
  // Debian gives system users ids below 1000 and people ids from there on.
  EXPECT_LT(std::stoi(user[2]), 1000) << "a system user";
  EXPECT_EQ(user[5], "/var/lib/corvane");
  EXPECT_EQ(user[6], "/usr/sbin/nologin");
  // The group must carry the very id that the user's passwd line names.
  EXPECT_NE(ReadFile(root.path() / "etc/group").find("corvane:x:" + user[3] + ":"), std::string::npos);

  struct stat folder {};
  ASSERT_EQ(stat((root.path() / "var/lib/corvane").c_str(), &folder), 0);
  // The mask keeps the setuid, setgid and sticky bits as well, so a mode such as 02750 would fail.
  EXPECT_EQ(folder.st_mode & 07777, 0750u);
  EXPECT_EQ(folder.st_uid, static_cast<uid_t>(std::stoul(user[2])));
  EXPECT_EQ(folder.st_gid, static_cast<gid_t>(std::stoul(user[3])));
  const struct {
    const char* path;
    fs::perms mode;
  } modes[] = {{"usr/lib/corvane/Corvane", fs::perms(0755)},
               {"usr/lib/corvane-desktop/Corvane", fs::perms(0755)},
               {"usr/lib/corvane-desktop/CV_autostart", fs::perms(0755)},
               {"usr/lib/corvane/CV-readme.txt", fs::perms(0644)},
               {"usr/lib/systemd/system/corvane.service", fs::perms(0644)},
               {"usr/share/doc/corvane/copyright", fs::perms(0644)}};
  for (const auto& m : modes) EXPECT_EQ(fs::status(root.path() / m.path).permissions(), m.mode) << m.path;
  EXPECT_NE(ReadFile(root.path() / "usr/lib/systemd/system/corvane.service")
                .find("ExecStart=/usr/lib/corvane/Corvane --headless --home /var/lib/corvane\n"),
            std::string::npos);
  // Follows the link and compares the files reached. The target is relative, so it stays inside
  // the scratch root, where an absolute one would lead to the machine's own /usr.
  EXPECT_TRUE(fs::equivalent(root.path() / "usr/lib/corvane-desktop/CV-readme.txt",
                             root.path() / "usr/lib/corvane/CV-readme.txt"));

  // The unit's command, as the unit's user, on its folder.
  const fs::path state = root.path() / "var/lib/corvane";
  const unsigned port = testing::FreePort();
  WriteFile(state / "config.txt",
            "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=" + std::to_string(port) +
                "\r\nAccepted_Domains=office.example\r\n[Update]\r\nAutomaticly=0\r\n"
                "[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=9\r\n");
  // The test runs as root, so the file it has just written is root's until it is handed to the
  // service user.
  chown((state / "config.txt").c_str(), folder.st_uid, folder.st_gid);
  const std::string out = (root.path() / "corvane.out").string();
  // setpriv replaces itself with the program, so the signal from Terminate reaches the server
  // directly. Clearing the groups takes away root's supplementary ones, leaving the program the
  // rights of the corvane user and group alone.
  testing::ChildProcess corvane(
      {"/usr/bin/setpriv", "--reuid=" + user[2], "--regid=" + user[3], "--clear-groups",
       (root.path() / "usr/lib/corvane/Corvane").string(), "--headless", "--home", state.string()},
      {"CORVANE_STARTUP_MS=100", "XDG_CONFIG_HOME=" + (state / ".config").string()}, out);
  // Waits for the open port first, so that the exit code below is that of a server which was fully
  // started.
  ASSERT_TRUE(testing::WaitListening(port)) << ReadFile(out + ".err");
  EXPECT_EQ(corvane.Terminate(), 0);
  EXPECT_NE(ReadFile(out).find("Server started at: "), std::string::npos) << ReadFile(out);
  struct stat spool {};
  // The test did not make this folder; its owner shows under which user the program wrote.
  ASSERT_EQ(stat((state / "MSG-IN").c_str(), &spool), 0);
  EXPECT_EQ(spool.st_uid, folder.st_uid) << "made by the service user";
}

// A purge deletes the working folder only when no accepted mail waits in it.
TEST_F(DebianPackages, PurgeKeepsTheFolderWhileItHoldsAcceptedUndeliveredMail) {
  if (geteuid() != 0) GTEST_SKIP() << "dpkg --root needs root";
  if (access("/usr/sbin/useradd", X_OK) != 0) GTEST_SKIP() << "useradd not installed";
  // Any of the three shown kinds of file in MSG-IN keeps the folder: the mail, its .env and its
  // .done. In Recived_Emails a plain .eml does not, but one with ".undelivered" in its name does,
  // and it then saves the delivered mail beside it too.
  const struct {
    std::vector<std::string> files;  // under /var/lib/corvane
    bool kept;
    // The default lets the other rows leave this out.
    bool spool_elsewhere = false;  // MSG-IN a link to a folder on another disk
  } cases[] = {
      {{"config.txt", "Greylist.txt", "Protocol/SMTP_1.txt"}, false},
      {{"config.txt", "Recived_Emails/MSG_1.eml"}, false},  // delivered, kept by Hold_Emails
      {{"config.txt", "MSG-IN/MSG_1.eml"}, true},
      {{"MSG-IN/MSG_1.eml.env"}, true},
      {{"MSG-IN/MSG_1.eml.done"}, true},
      {{"Recived_Emails/MSG_1.eml", "Recived_Emails/MSG_2.undelivered.eml"}, true},
      {{"Recived_Emails/MSG_2.undelivered-1.eml"}, true},  // the second put-aside of a name
      {{"Recived_Emails/MSG_2.undelivered-1.eml.env"}, true},
      {{"MSG-IN/MSG_3.eml"}, true, true},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh root, so nothing kept by one can sway the next.
    ScratchRoot root;
    int status = 0;
    std::string log = root.Dpkg("-i " + server_.string() + " " + desktop_.string(), &status);
    ASSERT_EQ(status, 0) << log;
    const fs::path state = root.path() / "var/lib/corvane";
    // Done after the install, which makes the state folder, and before the files are written, so
    // that MSG-IN/MSG_3.eml goes through the link. The purge must look behind the link to find it.
    if (c.spool_elsewhere) {
      fs::create_directories(root.path() / "other-disk/spool");
      fs::create_directory_symlink(root.path() / "other-disk/spool", state / "MSG-IN");
    }
    for (const std::string& file : c.files) {
      fs::create_directories((state / file).parent_path());
      WriteFile(state / file, "Subject: accepted\r\n\r\nbody\r\n");
    }
    // Both go in one run, as corvane-desktop depends on corvane.
    log = root.Dpkg("--purge corvane-desktop corvane", &status);
    ASSERT_EQ(status, 0) << log;
    // The program goes in every case; only the data folder depends on the waiting mail.
    EXPECT_FALSE(fs::exists(root.path() / "usr/lib/corvane/Corvane")) << "the package is gone";
    EXPECT_EQ(fs::exists(state), c.kept) << c.files.back() << "\n" << log;
    // The message must appear exactly when the folder stays, so an administrator is neither left
    // unaware nor misinformed.
    EXPECT_EQ(log.find("/var/lib/corvane is kept") != std::string::npos, c.kept) << log;
    for (const std::string& file : c.files) {
      // For a deleted folder the check above already covers its files.
      if (c.kept) {
        EXPECT_TRUE(fs::exists(state / file)) << file;
      }
    }
  }
}

// A group corvane the administrator made beforehand (so operators may read the folder)
// becomes the user's group; the install does not fail on it.
TEST_F(DebianPackages, AGroupMadeBeforehandBecomesTheUsersGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "dpkg --root needs root";
  if (access("/usr/sbin/useradd", X_OK) != 0) GTEST_SKIP() << "useradd not installed";
  ScratchRoot root;
  // Replaces the group file of the fresh root. The id 990 and the member operator are what the
  // checks at the end recognise.
  WriteFile(root.path() / "etc/group", "root:x:0:\ncorvane:x:990:operator\n");
  WriteFile(root.path() / "etc/gshadow", "root:*::\ncorvane:!::operator\n");
  int status = 0;
  const std::string log = root.Dpkg("-i " + server_.string(), &status);
  ASSERT_EQ(status, 0) << log;
  const std::vector<std::string> user = root.User("corvane");
  ASSERT_EQ(user.size(), 7u) << ReadFile(root.path() / "etc/passwd");
  EXPECT_EQ(user[3], "990");
  // Comparing the whole file shows that the install neither added a second group nor changed the
  // id or the members.
  EXPECT_EQ(ReadFile(root.path() / "etc/group"), "root:x:0:\ncorvane:x:990:operator\n");
}

// The window build, installed and run as root, keeps its data in root's data folder, never
// beside itself in the package's folder.
TEST_F(DebianPackages, TheInstalledWindowBuildKeepsItsDataOutOfItsPackagesFolder) {
  // Running as root matters beyond dpkg: root could write into the package's folder, so file
  // permissions would not hide a program that tried to.
  if (geteuid() != 0) GTEST_SKIP() << "dpkg --root needs root";
  if (access("/usr/sbin/useradd", X_OK) != 0) GTEST_SKIP() << "useradd not installed";
  ScratchRoot root;
  int status = 0;
  const std::string log = root.Dpkg("-i " + server_.string() + " " + desktop_.string(), &status);
  ASSERT_EQ(status, 0) << log;
  const fs::path home = root.path() / "root";
  // The place the XDG rules give when XDG_DATA_HOME is unset or empty, as it is for the program
  // below.
  const fs::path data = home / ".local/share/corvane";
  fs::create_directories(data);
  const unsigned port = testing::FreePort();
  WriteFile(data / "config.txt",
            "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=" + std::to_string(port) +
                "\r\nAuto_Start=1\r\n[Update]\r\nAutomaticly=0\r\n"
                "[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=9\r\n");
  const fs::path program_folder = root.path() / "usr/lib/corvane-desktop";
  const std::string out = (root.path() / "desktop.out").string();
  // Empty values keep the caller's own XDG_DATA_HOME and CORVANE_HOME from steering the program
  // elsewhere. The offscreen platform lets Qt run without a display.
  testing::ChildProcess corvane({(program_folder / "Corvane").string()},
                                {"HOME=" + home.string(), "XDG_DATA_HOME=", "CORVANE_HOME=", "CORVANE_STARTUP_MS=100",
                                 "QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (home / ".config").string()},
                                out);
  ASSERT_TRUE(testing::WaitListening(port)) << ReadFile(out + ".err");
  corvane.Terminate();
  // Shows that the data folder was really used, without which the absences checked next would
  // prove little.
  EXPECT_TRUE(fs::is_directory(data / "MSG-IN")) << "the spool in root's data folder";
  for (const char* made : {"config.txt", "MSG-IN", "Recived_Emails", "Protocol"}) {
    EXPECT_FALSE(fs::exists(program_folder / made)) << made << " in the package's folder";
  }
}

// Every error fails; every warning left is named, with its reason, in the README.
TEST_F(DebianPackages, LintianFindsNoErrorAndTheReadmeNamesEachWarning) {
  if (access("/usr/bin/lintian", X_OK) != 0) GTEST_SKIP() << "lintian not installed";
  int status = 0;
  const std::string report =
      RunCommand("lintian --tag-display-limit 0 " + server_.string() + " " + desktop_.string(), &status);
  const std::string readme = ReadFile(fs::path(CORVANE_SOURCE_DIR) / "README.md");
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    if (line.rfind("W: ", 0) != 0) continue;
    // "W: package: tag [context]"
    const std::size_t tag_at = line.find(": ", 3) + 2;
    // In "W: corvane: some-tag usr/bin/x" the search from 3 finds the colon at 10, so the tag
    // starts at 12 and ends before the next blank. Without a context the end is npos and substr
    // takes the rest of the line.
    const std::string tag = line.substr(tag_at, line.find(' ', tag_at) - tag_at);
    // The backticks make the README name the whole tag; a longer tag that merely contains it does
    // not count.
    EXPECT_NE(readme.find("`" + tag + "`"), std::string::npos) << "the README does not name " << line;
  }
  // Only a normal end is asked for, since lintian's exit code may be other than 0 because of what
  // it found. A run ended by a signal would leave a report cut short.
  EXPECT_TRUE(WIFEXITED(status)) << report;
}

}  // namespace
}  // namespace corvane
