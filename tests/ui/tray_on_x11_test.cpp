// Hiding to the notification area on a real X server (Xvfb, started by the test): a window
// manager and a tray host from Debian's packages, the tray host ended and started while the
// program runs. Qt's offscreen platform has no tray to lose, so only here does the window ask
// a real desktop. Without Xvfb, the window manager or the tray host, it is skipped.
#include <QApplication>
#include <QSystemTrayIcon>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/process_setup.h"
#include "ui/window_program.h"
#include "window_fixture.h"

namespace corvane {
namespace {

using testing::ChildProcess;
using testing::RunCommand;
using testing::WindowTest;

constexpr const char* kWindowManager = "/usr/bin/openbox";
constexpr const char* kTrayHost = "/usr/bin/trayer";

class TrayOnX11Test : public WindowTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X server (Xvfb)";
    for (const char* program : {kWindowManager, kTrayHost, "/usr/bin/xprop", "/usr/bin/xdotool"}) {
      if (access(program, X_OK) != 0) GTEST_SKIP() << program << " not installed";
    }
    window_manager_ = std::make_unique<ChildProcess>(std::vector<std::string>{kWindowManager, "--sm-disable"});
    ASSERT_TRUE(WaitFor([] {
      return RunCommand("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
    })) << "the window manager did not start";
  }

  void StartTrayHost() {
    tray_host_ = std::make_unique<ChildProcess>(std::vector<std::string>{kTrayHost, "--edge", "bottom"});
    ASSERT_TRUE(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "no tray after the tray host started";
  }

  void EndTrayHost() {
    tray_host_.reset();  // killed: as a panel that crashes, with no goodbye
    ASSERT_TRUE(WaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); })) << "the tray outlived its host";
  }

  // Minimises the window as its minimise button does: the window manager iconifies it, and
  // the window learns of it afterwards.
  void MinimizeByWindowManager() { RunCommand("xdotool windowminimize " + std::to_string(window_->winId())); }

  // What the window manager says of the window: "Normal", "Iconic", or "" when it has
  // withdrawn it (unmapped, no icon anywhere).
  std::string WindowManagerState() const {
    std::string out = RunCommand("xprop -id " + std::to_string(window_->winId()) + " WM_STATE");
    std::size_t at = out.find("window state: ");
    if (at == std::string::npos) return "";
    at += 14;
    return out.substr(at, out.find('\n', at) - at);
  }

  std::unique_ptr<ChildProcess> window_manager_;
  std::unique_ptr<ChildProcess> tray_host_;
};

TEST_F(TrayOnX11Test, MinimizeHidesToTheTrayOnlyWhileATrayHostRuns) {
  StartTrayHost();
  ask_desktop_for_tray_ = true;
  Create();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&*window_));
  ASSERT_TRUE(WaitFor([&] { return WindowManagerState() == "Normal"; }));
  QSystemTrayIcon* tray = window_->TrayIcon();

  // With the tray: hidden, and the icon sits in the tray host.
  MinimizeByWindowManager();
  ASSERT_TRUE(WaitFor([&] { return !window_->isVisible(); }));
  EXPECT_TRUE(tray->isVisible());
  EXPECT_TRUE(WaitFor([&] { return tray->geometry().isValid(); })) << "the icon was not embedded";
  emit tray->activated(QSystemTrayIcon::Trigger);
  ASSERT_TRUE(WaitFor([&] { return WindowManagerState() == "Normal"; }));
  EXPECT_FALSE(tray->isVisible());

  // The tray host has gone: a normal minimised window, which the window manager keeps.
  EndTrayHost();
  MinimizeByWindowManager();
  ASSERT_TRUE(WaitFor([&] { return WindowManagerState() == "Iconic"; })) << WindowManagerState();
  QTest::qWait(200);  // time for a wrong hide to happen
  EXPECT_EQ(WindowManagerState(), "Iconic");
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(tray->isVisible());

  // Back from the window manager; a new tray host: the tray is used again.
  window_->showNormal();
  ASSERT_TRUE(WaitFor([&] { return WindowManagerState() == "Normal" && !window_->isMinimized(); }));
  StartTrayHost();
  MinimizeByWindowManager();
  ASSERT_TRUE(WaitFor([&] { return !window_->isVisible(); }));
  EXPECT_TRUE(tray->isVisible());
  emit tray->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(WaitFor([&] { return WindowManagerState() == "Normal"; }));
}

}  // namespace
}  // namespace corvane

namespace {

// An X server of the test's own, on a display number it picks; DISPLAY is set to it. Null
// when Xvfb is not installed or did not start (the tests then skip).
std::unique_ptr<corvane::testing::ChildProcess> StartXServer(const std::string& folder) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) return nullptr;
  const std::string said = folder + "/display";
  auto server = std::make_unique<corvane::testing::ChildProcess>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
      std::vector<std::string>{}, said);
  for (int i = 0; i < 1000; ++i) {
    const std::string number = corvane::testing::ReadFile(said);
    if (!number.empty() && number.back() == '\n') {
      setenv("DISPLAY", (":" + number.substr(0, number.size() - 1)).c_str(), 1);
      return server;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::testing::TempFolder folder;
  // Ended after the application, which holds a connection to it.
  std::unique_ptr<corvane::testing::ChildProcess> x_server = StartXServer(folder.path().string());
  qputenv("QT_QPA_PLATFORM", x_server ? "xcb" : "offscreen");
  // No session bus: the tray is the X one the test starts and ends, never a bus service.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  corvane::SetUpProcess();
  int code = 0;
  {
    QApplication app(argc, argv);
    corvane::ApplyWindowLook(app);
    ::testing::InitGoogleTest(&argc, argv);
    code = RUN_ALL_TESTS();
  }
  return code;
}
