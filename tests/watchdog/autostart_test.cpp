// The watchdog against stand-in programs named like the filter server, started for real.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "watchdog/autostart_window.h"
#include "watchdog/process_count.h"
#include "watchdog/program_start.h"
#include "watchdog/single_instance.h"

// Runs the watchdog's window, process count, program start and instance lock against real
// processes: shell scripts written into a fresh temporary folder for each fixture test. Every
// script started appends a line to started.txt, and the looping ones run until a file named "stop"
// appears, so the tests learn what was started from that log and from counts by process name.
// Ticks are called directly rather than waited for, and a helper confirms the warnings they show.
// PATH and the running processes are shared by the whole test program, so each fixture test must
// restore the one and end the others before the next begins.
extern char** environ;

namespace corvane::watchdog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_all) {
  // The stream is a temporary, closed at the end of this statement. The text is thus on disk, and
  // the file no longer open for writing, before a caller executes it; Linux refuses to execute a
  // file that is open for writing.
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

// Waits up to five seconds for `done`.
template <typename Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, as the condition may have come true during the final sleep.
  return done();
}

// The state letter of a process, '?' when it is gone.
char ProcessState(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The file reads like "123 (Corvane) Z 1 ...". The name in parentheses may itself hold spaces or
  // a ')', so the last ')' is the one to look for; the state letter stands two characters after
  // it. The file of a process that is gone reads as empty, which gives '?'.
  std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, as mkdtemp puts the chosen name in place of the X's.
    char pattern[] = "/tmp/corvane-watchdog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    // Nothing on the search path may stand in: only the folders a test names.
    setenv("PATH", (folder_ / "empty-path").c_str(), 1);
  }
  void TearDown() override {
    WriteFile(folder_ / "stop", "");
    for (pid_t pid : spawned_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // The next test counts from nothing.
    EXPECT_TRUE(WaitFor([] {
      CollectEndedPrograms();
      return CountProcessesNamed(kProgramName) == 0;
    }));
    setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(folder_);
  }

  // A stand-in for the filter server: notes its process number and arguments, then runs
  // until the test lays down "stop". A script keeps its own file name as process name.
  fs::path StandIn(const fs::path& folder, const std::string& name = "Corvane") {
    fs::create_directories(folder);
    fs::path file = folder / name;
    WriteFile(file, "#!/bin/sh\necho \"$$ $*\" >> '" + (folder_ / "started.txt").string() + "'\nwhile [ ! -e '" +
                        (folder_ / "stop").string() + "' ] && [ -d '" + folder_.string() +
                        "' ]; do /bin/sleep 0.02; done\n");
    return file;
  }
  pid_t Run(const fs::path& file) {
    std::string name = file.string();
    char* argv[] = {name.data(), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, name.c_str(), nullptr, nullptr, argv, environ), 0);
    spawned_.push_back(pid);
    return pid;
  }
  std::vector<std::string> Started() {
    std::vector<std::string> lines;
    // Before the first start there is no log; it reads as empty and gives no lines.
    std::istringstream in(ReadFile(folder_ / "started.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void StopStandIns() {
    WriteFile(folder_ / "stop", "");
    ASSERT_TRUE(WaitFor([] {
      CollectEndedPrograms();
      return CountProcessesNamed(kProgramName) == 0;
    }));
    fs::remove(folder_ / "stop");
  }
  // Runs a tick; a warning it shows is read and confirmed. Gives the warning's text and
  // whether the check timer stood still while it was shown.
  struct Shown {
    std::string text;
    bool timer_stood_still = false;
    // Set once the tick has returned; it tells a Confirm still waiting in the event queue that no
    // box will come.
    bool tick_over = false;
  };
  Shown Tick(AutostartWindow& window) {
    // Shared with the queued calls of Confirm, as one of them may still be pending when this
    // function has returned.
    auto shown = std::make_shared<Shown>();
    // Queued before the tick, because a warning keeps Timer1Timer from returning until it is
    // confirmed: Confirm has to run from the box's own event loop. Without a warning it runs in
    // processEvents below and finds tick_over set.
    QTimer::singleShot(0, [&window, shown] { Confirm(window, shown); });
    window.Timer1Timer();
    shown->tick_over = true;
    QCoreApplication::processEvents();
    return *shown;
  }
  static void Confirm(AutostartWindow& window, const std::shared_ptr<Shown>& shown) {
    // Must come before any use of the window, which may be gone by the time a late retry runs.
    if (shown->tick_over) return;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      // The box is not up yet, so look again in 10 ms.
      QTimer::singleShot(10, [&window, shown] { Confirm(window, shown); });
      return;
    }
    shown->text = box->text().toStdString();
    // Read before the click, which closes the box and lets the tick go on.
    shown->timer_stood_still = !window.Timer1().isActive();
    box->button(QMessageBox::Ok)->click();
  }
  AutostartOptions Options(const fs::path& program_folder) {
    AutostartOptions options;
    options.program_folder = program_folder.string() + "/";
    return options;
  }

  fs::path folder_;
  std::string saved_path_;
  std::vector<pid_t> spawned_;
};

TEST_F(AutostartTest, TheFirstCheckComesAfterAWholeMinute) {
  AutostartWindow window(Options(folder_));
  EXPECT_EQ(window.windowTitle(), "CV Autostart");
  EXPECT_TRUE(window.Timer1().isActive());
  EXPECT_EQ(window.Timer1().interval(), 60000);
  EXPECT_FALSE(fs::exists(folder_ / "started.txt"));
}

TEST_F(AutostartTest, StartsTheProgramWhenNoneRunsAndNothingWhileItRuns) {
  StandIn(folder_ / "program");
  AutostartWindow window(Options(folder_ / "program"));
  EXPECT_EQ(Tick(window).text, "");
  ASSERT_TRUE(WaitFor([&] { return Started().size() == 1; }));
  std::string line = Started()[0];
  // For "1234 --minimized", stoi stops at the space and gives 1234; the text from that space on is
  // the arguments.
  pid_t pid = std::stoi(line);
  EXPECT_EQ(line.substr(line.find(' ')), " --minimized");
  EXPECT_EQ(getsid(pid), pid) << "in a session of its own";
  // The stand-in forks for each sleep, and a fork keeps its parent's name until its exec.
  EXPECT_TRUE(WaitFor([] { return CountProcessesNamed(kProgramName) == 1; }));
  EXPECT_TRUE(window.Timer1().isActive());

  Tick(window);
  // Time for an unwanted start to reach the log; without it the count would be read too early to
  // prove anything.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Started().size(), 1u) << "it runs: nothing started";

  // It ends and waits, unreaped, as a zombie: that is no running program.
  WriteFile(folder_ / "stop", "");
  // Waits without CollectEndedPrograms, unlike the clean-up, since the process has to stay
  // unreaped here: once reaped, its state would read '?'.
  ASSERT_TRUE(WaitFor([&] { return ProcessState(pid) == 'Z'; }));
  EXPECT_EQ(CountProcessesNamed(kProgramName), 0);
  fs::remove(folder_ / "stop");
  Tick(window);
  EXPECT_TRUE(WaitFor([&] { return Started().size() == 2; }));
}

TEST_F(AutostartTest, FindsTheProgramInItsOwnFolderBeforeThePath) {
  StandIn(folder_ / "own");
  fs::create_directories(folder_ / "on-path");
  // This one logs a word instead of a process number and ends at once, so the log tells which of
  // the two was started.
  WriteFile(folder_ / "on-path" / "Corvane", "#!/bin/sh\necho path >> '" + (folder_ / "started.txt").string() + "'\n");
  setenv("PATH", (folder_ / "on-path").c_str(), 1);
  AutostartWindow own(Options(folder_ / "own"));
  Tick(own);
  ASSERT_TRUE(WaitFor([&] { return Started().size() == 1; }));
  EXPECT_NE(Started()[0], "path");
  StopStandIns();

  // Without one of its own, the search path's.
  AutostartWindow elsewhere(Options(folder_ / "nothing-here"));
  Tick(elsewhere);
  ASSERT_TRUE(WaitFor([&] { return Started().size() == 2; }));
  EXPECT_EQ(Started()[1], "path");
}

TEST_F(AutostartTest, CountsTheNameAsTheKernelKeepsItWhateverItsLetterCase) {
  struct Case {
    std::string running;
    std::string asked;
    int count;
  } cases[] = {
      {"CORVANE", "Corvane", 1},
      {"corvane", "Corvane", 1},
      {"Corvane2", "Corvane", 0},
      {"Corv", "Corvane", 0},
      // The kernel keeps 15 characters, and so does the comparison.
      {"Corvane-gateway-one", "Corvane-gateway-two", 1},
      {"Corvane-gateway-one", "Corvane-gateway", 1},
      {"Corvane-gateway-one", "Corvane-gatewa", 0},
  };
  for (const Case& c : cases) {
    Run(StandIn(folder_ / "others", c.running));
    // Makes sure the script runs under its own name first; otherwise the cases expecting 0 would
    // pass before it had started.
    ASSERT_TRUE(WaitFor([&] { return CountProcessesNamed(c.running) == 1; })) << c.running;
    EXPECT_TRUE(WaitFor([&] { return CountProcessesNamed(c.asked) == c.count; }))
        << c.running << " asked as " << c.asked;
    WriteFile(folder_ / "stop", "");
    for (pid_t pid : spawned_) waitpid(pid, nullptr, 0);
    // These processes are reaped, and their numbers may be given to others, so TearDown must not
    // signal them.
    spawned_.clear();
    fs::remove(folder_ / "stop");
  }
}

TEST_F(AutostartTest, AnAllCapitalsProgramCountsAsRunning) {
  Run(StandIn(folder_ / "others", "CORVANE"));
  ASSERT_TRUE(WaitFor([&] { return Started().size() == 1; }));
  StandIn(folder_ / "program");
  AutostartWindow window(Options(folder_ / "program"));
  EXPECT_EQ(Tick(window).text, "");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Started().size(), 1u);
}

TEST(AnsiUpperCase, MapsByWindows1252) {
  EXPECT_EQ(AnsiUpperCase("corvane"), "CORVANE");
  // Most letters move down by 0x20, as E9 to C9 and FE to DE; 9A, 9C and 9E move by 0x10, and FF
  // goes to 9F. F7 and DF stay as they are.
  EXPECT_EQ(AnsiUpperCase("\xE9\xF7\xFE\xFF\x9A\x9C\x9E\xDF"), "\xC9\xF7\xDE\x9F\x8A\x8C\x8E\xDF");
}

TEST_F(AutostartTest, AFailedStartIsShownWithTheTimerStoppedAndTriedAgainLater) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& program)> make;
    std::string text;
  } cases[] = {
      {"missing", [](const fs::path&) {}, "Corvane. Error The specified file was not found."},
      {"no program", [](const fs::path& p) { WriteFile(p, "plain words\n"); },
       "Corvane. Error The .EXE file is invalid (non-Win32 .EXE or error in .EXE image)."},
      {"may not run", [](const fs::path& p) { WriteFile(p, "#!/bin/sh\n", fs::perms::owner_read); },
       "Corvane. Error Unknown Error Nr.: 13"},
  };
  for (const Case& c : cases) {
    fs::path program = folder_ / c.name;
    fs::create_directories(program);
    c.make(program / "Corvane");
    AutostartWindow window(Options(program));
    for (int tick = 0; tick < 2; ++tick) {  // shown again at the next tick
      Shown shown = Tick(window);
      EXPECT_EQ(shown.text, c.text) << c.name;
      // The open box runs an event loop that would still deliver timer ticks, so a running timer
      // could check again behind an unanswered warning.
      EXPECT_TRUE(shown.timer_stood_still) << c.name;
      EXPECT_TRUE(window.Timer1().isActive()) << c.name << ": counting anew after OK";
    }
  }
  // No folder on the way holds anything: every candidate is a file, not a folder.
  WriteFile(folder_ / "a-file", "");
  // The candidate is now "a-file/Corvane", a path through a plain file, which the system answers
  // with ENOTDIR instead of "not found".
  setenv("PATH", (folder_ / "a-file").c_str(), 1);
  EXPECT_EQ(StartProgram("Corvane", (folder_ / "a-file").string()), ENOTDIR);
  EXPECT_EQ(StartErrorText("Corvane", ENOTDIR), "Corvane. Error The specified path was not found.");
}

TEST_F(AutostartTest, WithoutTheProcessListNothingIsStarted) {
  // A program that could be started, so that an empty log shows the tick held back and did not
  // merely find nothing.
  StandIn(folder_ / "program");
  AutostartOptions options = Options(folder_ / "program");
  options.proc_folder = (folder_ / "no-proc").string();
  fs::create_directories(options.proc_folder);  // a folder, but no process list
  AutostartWindow window(options);
  std::string text = Tick(window).text;
  EXPECT_NE(text.find("The process list cannot be read ("), std::string::npos) << text;
  EXPECT_NE(text.find("Corvane is not started."), std::string::npos) << text;
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(folder_ / "started.txt"));
}

TEST(SingleInstance, ASecondHolderIsRefusedUntilTheFirstEnds) {
  // The suffix keeps this lock apart from that of a real watchdog.
  const std::string name = WatchdogInstanceName() + "-test";
  {
    SingleInstance first(name);
    EXPECT_TRUE(first.Held());
    SingleInstance second(name);
    EXPECT_FALSE(second.Held());
  }
  SingleInstance again(name);
  EXPECT_TRUE(again.Held());
}

// The program itself: started beside a stand-in, it starts it at its first tick; a second
// watchdog is refused; its end leaves the filter server running.
TEST_F(AutostartTest, TheProgramKeepsTheServerRunningAndLeavesItWhenItEnds) {
  fs::path own = folder_ / "installed";
  StandIn(own);
  fs::copy_file(CORVANE_BINARY_DIR "/CV_autostart", own / "CV_autostart");
  std::string program = (own / "CV_autostart").string();
  std::string interval = "CORVANE_WATCHDOG_MS=100";
  // Holds pointers only: the strings in interval and environ must live until both programs are
  // spawned. The list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> env{interval.data()};
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};
  pid_t watchdog = 0;
  ASSERT_EQ(posix_spawn(&watchdog, program.c_str(), nullptr, nullptr, argv, env.data()), 0);
  // A logged start also proves that the first watchdog is past its start-up, so the one spawned
  // next is surely the second.
  ASSERT_TRUE(WaitFor([&] { return Started().size() == 1; }));

  pid_t second = 0;
  ASSERT_EQ(posix_spawn(&second, program.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  waitpid(second, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

  pid_t server = std::stoi(Started()[0]);
  kill(watchdog, SIGTERM);
  waitpid(watchdog, nullptr, 0);
  std::this_thread::sleep_for(100ms);
  // Signal 0 delivers nothing; it only asks whether the process exists.
  EXPECT_EQ(kill(server, 0), 0) << "the filter server outlives the watchdog";
  EXPECT_EQ(Started().size(), 1u) << "started once: it kept running between the ticks";
  StopStandIns();
}

}  // namespace
}  // namespace corvane::watchdog
