// Hiding to the notification area on a real X server (run under xvfb-run): a window manager
// and a tray host from Debian's packages, the tray host ended and started while the program
// runs. Qt's offscreen platform has no tray to lose, so only here does the window ask a real
// desktop. Without an X display, or without the window manager or tray host, it is skipped.
#include <QApplication>
#include <QSystemTrayIcon>
#include <QTest>
#include <memory>
#include <string>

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
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X display (run under xvfb-run)";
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

int main(int argc, char** argv) {
  // A real X display when there is one; otherwise the tests say why they skip.
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  } else {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  // No session bus: the tray is the X one the test starts and ends, never a bus service.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  corvane::SetUpProcess();
  QApplication app(argc, argv);
  corvane::ApplyWindowLook(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
