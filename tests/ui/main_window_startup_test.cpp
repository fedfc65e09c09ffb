// The start-up sequence with its page tour, hiding to the notification area, and the end of
// the program.
#include <QAction>
#include <QCheckBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "support/run_command.h"
#include "ui/about_window.h"
#include "ui/help_window.h"
#include "ui/update_window.h"
#include "window_fixture.h"

namespace corvane {
namespace {

using testing::Click;
using testing::Type;
using testing::WindowTest;
using testing::WriteFile;

// Records every page change through signals while the start-up runs, then compares the list with
// the expected tour. The state of the server is sampled inside the tour, at the moment the first
// main page comes back.
TEST_F(WindowTest, StartUpToursThePagesThenStartsTheServer) {
  Create();
  // Every page the tour shows, and whether the server listened when the tour came back.
  std::vector<std::pair<std::string, int>> shown;
  // Empty until the tour returns to "Spam". An empty optional is not equal to false, so the check
  // below also fails if that step never comes.
  std::optional<bool> running_at_last_step;
  // findChildren() searches the whole window, nested tab widgets included. The signals are
  // connected before Start(), so no step can be missed.
  for (QTabWidget* pages : window_->findChildren<QTabWidget*>()) {
    // The loop variable ends with each pass, so its pointer is captured by value; the two records
    // are shared by all connections and captured by reference.
    QObject::connect(pages, &QTabWidget::currentChanged, pages, [&, pages](int index) {
      shown.emplace_back(pages->objectName().toStdString(), index);
      if (pages->objectName() == "PageControl1" && index == 0)
        running_at_last_step = server_->control().ServerRunning();
    });
  }
  // Shared ownership keeps the flag alive for the posted task even if a failing ASSERT leaves this
  // test first.
  auto done = std::make_shared<std::atomic<bool>>(false);
  FilterServer* server = &*server_;
  // The callback does not set the flag itself but posts a task to the server that does, so the
  // wait below ends only once the server has run that task.
  server_->Start(window_->TourPause([server, done] { server->Post([done] { *done = true; }); }));
  ASSERT_TRUE(WaitFor([&] { return done->load(); }));
  Settle();

  // Eighteen steps; the first ("Spam") and "Exchanger Settings" show a page already in front.
  const std::vector<std::pair<std::string, int>> tour = {
      {"PageControl2", 1}, {"PageControl2", 2}, {"PageControl2", 3}, {"PageControl2", 4},
      {"PageControl2", 0}, {"PageControl1", 1}, {"PageControl3", 1}, {"PageControl3", 0},
      {"PageControl1", 2}, {"PageControl4", 1}, {"PageControl4", 0}, {"PageControl1", 3},
      {"PageControl5", 2}, {"PageControl5", 1}, {"PageControl5", 0}, {"PageControl1", 0},
  };
  // currentChanged fires only when the index really changes, so the eighteen steps less the two
  // that change nothing leave these sixteen entries, in this order.
  EXPECT_EQ(shown, tour);
  EXPECT_EQ(running_at_last_step, false) << "the server must not listen before the tour has ended";
  // The tour must leave every group as it found it, with its first page in front.
  for (QTabWidget* pages : window_->findChildren<QTabWidget*>()) EXPECT_EQ(pages->currentIndex(), 0);

  EXPECT_TRUE(server_->control().ServerRunning());
  EXPECT_FALSE(Find("btnServerOn")->isEnabled());
  // isEnabled() also needs the surrounding pages to be enabled, so this shows as well that the
  // pages take input after the start-up.
  EXPECT_TRUE(Find("btnServerOff")->isEnabled());
  EXPECT_TRUE(Find<QLabel>("Label5")->text().startsWith("Server started at: "));
}

TEST_F(WindowTest, StartUpChecksForANewVersionOnlyWhenSetTo) {
  // The update server is ready although nobody should ask it. If it were not, a missing request
  // could also mean that a check had failed.
  ServeUpdates("body:1.61\\nsmaller fixes\\n");
  StartUp();  // Automaticly=0
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "requests.txt"));
  EXPECT_FALSE(window_->UpdateNotice()->isVisible());
}

// Follows a newer version from the server's answer to the notice, its two ways to the download,
// and the button that closes it.
TEST_F(WindowTest, AnotherVersionShowsTheUpdateNoticeWhoseButtonsOpenTheDownload) {
  // The doubled backslash passes a backslash and an n as two characters; by the time the notice
  // shows the answer, they have become real line breaks.
  ServeUpdates("body:1.61\\nsmaller fixes\\n");
  version_check_at_start_ = true;
  StartUp();
  UpdateWindow* notice = window_->UpdateNotice();
  // The notice exists from the beginning and is only hidden; it appears when the answer has come
  // in over HTTP, so the test has to wait.
  ASSERT_TRUE(WaitFor([&] { return notice->isVisible(); }));
  EXPECT_EQ(notice->windowTitle(), "Corvane Live Update");
  EXPECT_EQ(notice->findChild<QLabel*>("YourVersion")->text(), "1.60");
  EXPECT_EQ(notice->findChild<QLabel*>("NewerVersion")->text(), "1.61\nsmaller fixes\n");
  const std::string download = "http://127.0.0.1:" + std::to_string(update_port_) + "/attachments/Corvane.zip";
  EXPECT_EQ(notice->findChild<QLabel*>("DownloadAddress")->text().toStdString(), download);
  // The main window has a BitBtn1 and a BitBtn8 too, so the search starts at the notice.
  QTest::mouseClick(notice->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
  QTest::mouseClick(notice->findChild<QLabel*>("DownloadAddress"), Qt::LeftButton);
  // One entry for the button and one for the address label, both with the same address; a click
  // that opened it twice would show as a third entry.
  EXPECT_EQ(opened_, (std::vector<std::string>{download, download}));
  EXPECT_TRUE(notice->isVisible());
  QTest::mouseClick(notice->findChild<QPushButton*>("BitBtn8"), Qt::LeftButton);
  EXPECT_FALSE(notice->isVisible());
}

// Unlike the check at start-up, one the operator asks for also answers when there is nothing new,
// and the menu item and the button give the same answer.
TEST_F(WindowTest, TheOperatorsCheckConfirmsACurrentVersionFromMenuAndButton) {
  ServeUpdates("body:1.60\\n");
  StartUp();
  Find<QAction>("CheckforNewerVersions1")->trigger();
  EXPECT_EQ(TakeMessage(), "Your Version of Corvane is the current Version!");
  // The first message has to be taken before this click, since the second has the same text and
  // could not be told from a box left open.
  Click(Find("BitBtn9"));
  EXPECT_EQ(TakeMessage(), "Your Version of Corvane is the current Version!");
  EXPECT_FALSE(window_->UpdateNotice()->isVisible());
}

TEST_F(WindowTest, HelpAndAboutShowTheirWindows) {
  StartUp();
  Find<QAction>("Help1")->trigger();
  // Checked without waiting: the menu item must show the window before trigger() returns.
  ASSERT_TRUE(window_->Help()->isVisible());
  EXPECT_EQ(window_->Help()->windowTitle(), "Help");
  EXPECT_EQ(window_->Help()->size(), QSize(472, 375));
  EXPECT_TRUE(window_->Help()->findChild<QPlainTextEdit*>()->toPlainText().contains("Corvane"));
  Find<QAction>("About1")->trigger();
  AboutWindow* about = window_->About();
  ASSERT_TRUE(about->isVisible());
  EXPECT_EQ(about->windowTitle(), "Corvane Information");
  // The main window has a Label2 of its own, so the search starts at the About window.
  EXPECT_EQ(about->findChild<QLabel*>("Label2")->text(), "1.60");
  EXPECT_EQ(about->findChild<QLabel*>("ProductName")->text(), "Corvane");
  QTest::mouseClick(about->findChild<QPushButton*>("OKButton"), Qt::LeftButton);
  EXPECT_FALSE(about->isVisible());
  EXPECT_EQ(ShownMessageBox(), nullptr);  // the help file was there
}

TEST_F(WindowTest, AboutShowsInTheMiddleOfTheScreenWhereverTheWindowStands) {
  Create();
  AboutWindow* about = window_->About();
  // Two places for the main window: if About were centred on its parent instead of the screen, its
  // position would move with them.
  for (QPoint at : {QPoint(26, 66), QPoint(280, 190)}) {
    window_->move(at);
    QApplication::processEvents();
    Find<QAction>("About1")->trigger();
    ASSERT_TRUE(WaitFor([&] { return about->isVisible(); }));
    // The frame is included on the window's side and panels are left out on the screen's, so this
    // compares what the operator sees with the usable area.
    const QPoint off = about->frameGeometry().center() - about->screen()->availableGeometry().center();
    // The sum of both distances, which allows for rounding when sizes are halved: 1 and 1 pass, 2
    // and 1 do not.
    EXPECT_LE(off.manhattanLength(), 2) << "off the screen's middle by " << off.x() << ", " << off.y();
    // Hidden again so that the wait in the next pass sees a fresh show and not the window left
    // from this one.
    about->hide();
  }
}

TEST_F(WindowTest, AMissingHelpFileGivesExactlyOneMessageAndTheProgramStarts) {
  // Set before StartUp(), and nothing in this test writes a file of that name.
  help_file_ = (home_.path() / "CV-readme.txt").string();
  StartUp();
  EXPECT_EQ(TakeMessage(), "Cannot open file \"" + help_file_ + "\". No such file or directory");
  EXPECT_EQ(ShownMessageBox(), nullptr);
  // The missing help file is reported but does not stop the sequence, unlike the bad setting in
  // the failing start-up tests below.
  EXPECT_TRUE(server_->control().ServerRunning());
  EXPECT_TRUE(window_->Help()->findChild<QPlainTextEdit*>()->toPlainText().isEmpty());
}

// Works the controls before the load has run. At that point they hold only start values, and
// saving those would overwrite what the files contain.
TEST_F(WindowTest, BeforeTheSettingsAreLoadedNoControlSavesOverTheFiles) {
  WriteFile(home_.path() / "Blocked_Words.txt", "VIAGRA\r\n");
  Create();  // the start-up sequence has not run
  // Taken before the clicks, so the comparison at the end covers the whole file and not just the
  // keys touched here.
  const std::string config = File("config.txt");
  Click(Find("Greylisting"));
  Type(Find("eHost"), "x");
  Type(Find("Edit7"), "casino");
  Click(Find("BitBtn12"));
  Click(Find("btnServerOn"));
  // Had anything been posted, the control thread would run it now.
  server_->Start([](std::function<void()>) {});
  // Start() was given a pause function that drops its callback, so the sequence gets no signal to
  // go on from the tour and any change would have to come from the clicks above.
  Settle();
  EXPECT_EQ(File("config.txt"), config);
  // An Add that got through would have saved a list without the loaded words, leaving "casino" in
  // place of "VIAGRA".
  EXPECT_EQ(File("Blocked_Words.txt"), "VIAGRA\r\n");
  EXPECT_FALSE(server_->control().ServerRunning());
}

TEST_F(WindowTest, StartUpWithAutostartOffEndsStoppedAndLoadsTheListFiles) {
  WriteConfig("Auto_Start=0\r\n");
  WriteFile(home_.path() / "Greylist.txt",
            "b@x.example 192.0.2.1 s@y.example\r\na@x.example 192.0.2.1 s@y.example\r\n");
  WriteFile(home_.path() / "Blocked_Words.txt", "VIAGRA\r\n");
  StartUp();
  EXPECT_FALSE(server_->control().ServerRunning());
  EXPECT_TRUE(Find("btnServerOn")->isEnabled());
  EXPECT_FALSE(Find("btnServerOff")->isEnabled());
  EXPECT_TRUE(Find<QLabel>("Label5")->text().startsWith("Server stoped at: "));
  ASSERT_EQ(RowCount("Grey_liste"), 2);
  EXPECT_EQ(RowText("Grey_liste", 0), "a@x.example 192.0.2.1 s@y.example");
  EXPECT_EQ(Find<QLCDNumber>("LEDDisplay2")->intValue(), 2);
  EXPECT_EQ(RowCount("ListBox3"), 1);
}

// A clear time that is no number makes the load fail before the tour, and each later step is then
// checked for having been left out.
TEST_F(WindowTest, AFailingStartUpStepIsReportedAndNothingAfterItRuns) {
  WriteConfig("ClearTime=soon\r\n");
  WriteFile(home_.path() / "Greylist.txt", "a@x.example 192.0.2.1 s@y.example\r\n");
  Create();
  bool toured = false;
  // Stands in for the page tour and only notes whether the sequence got that far.
  server_->Start([&toured](std::function<void()>) { toured = true; });
  std::string message = TakeMessage();
  EXPECT_NE(message, "");
  Settle();
  EXPECT_FALSE(toured);
  EXPECT_FALSE(server_->control().ServerRunning());
  // The file holds one key, so an empty list shows that the loading of the lists was skipped too.
  EXPECT_EQ(RowCount("Grey_liste"), 0);
  // The lists were never loaded: an Add must not replace the file with one entry.
  Type(Find("Edit7"), "casino");
  Click(Find("BitBtn12"));
  Settle();
  // There was no such file before the Add, so its mere existence would show that an unloaded list
  // had been saved.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "Blocked_Words.txt"));
  EXPECT_EQ(File("Greylist.txt"), "a@x.example 192.0.2.1 s@y.example\r\n");
}

// The counterpart to the test above: after the failure the window must still be usable, without
// writing over files that were not read.
TEST_F(WindowTest, AfterAFailedStartUpThePagesTakeInputAndTheOperatorStartsTheServer) {
  WriteConfig("ClearTime=abc\r\n");
  const std::string config = File("config.txt");
  WriteFile(home_.path() / "Greylist.txt", "a@x.example 192.0.2.1 s@y.example\r\n");
  Create();
  auto* pages = Find("PageControl1");
  EXPECT_FALSE(pages->isEnabled());
  server_->Start(window_->TourPause());
  EXPECT_EQ(TakeMessage(), "'abc' is not a valid integer value.");
  // The pages are normally opened by a successful load; here they must open after a failed one, or
  // the operator could not mend anything.
  ASSERT_TRUE(WaitFor([&] { return pages->isEnabled(); })) << "the pages stay disabled after a failed start-up";
  Settle();
  EXPECT_FALSE(server_->control().ServerRunning()) << "the steps after the failure stay skipped";

  // The operator mends the clear time, and the binding the load never reached, and starts.
  auto* spin = Find<QSpinBox>("ClearTime");
  Reveal(spin);
  spin->setFocus();
  // The failed load left the box at its start value of 3, so one step up gives the 4 that is
  // checked after the start.
  QTest::keyClick(spin, Qt::Key_Up);
  // Both values are std::string because a braced list in a range-based for needs one common type
  // for its elements.
  for (auto [field, value] : {std::pair{"CV_Binding_Host_IP", std::string("127.0.0.1")},
                              std::pair{"CV_Binding_Listening_Port", std::to_string(smtp_port_)}}) {
    auto* edit = Find<QLineEdit>(field);
    edit->clear();
    Type(edit, QString::fromStdString(value));
  }
  Click(Find("btnServerOn"));
  Settle();
  ASSERT_TRUE(server_->control().ServerRunning());
  EXPECT_EQ(server_->settings().ClearTimeHours(), 4);
  EXPECT_FALSE(Find("btnServerOn")->isEnabled());
  EXPECT_TRUE(Find<QLabel>("Label5")->text().startsWith("Server started at: "));

  // A client's first contact lands in the grey list, but the file the load never read keeps
  // its key, and the settings file keeps what the operator wrote.
  EXPECT_EQ(
      testing::RunCommand("/usr/bin/python3 " CORVANE_TEST_SCRIPTS "/greylist_retry.py " + std::to_string(smtp_port_)),
      "first RCPT 451\nretry RCPT 250\nretry DATA 250\n");
  Settle();
  // Saves may still be pending, so they are forced out first; otherwise the file could look
  // untouched only because nothing had been written yet.
  server_->greylist().FlushSaves();
  // Only the client's own key is listed: the one in Greylist.txt was never loaded and must survive
  // in the file.
  EXPECT_EQ(RowCount("Grey_liste"), 1);
  EXPECT_EQ(File("Greylist.txt"), "a@x.example 192.0.2.1 s@y.example\r\n");
  // The clear time of 4 hours applies to the running server only; the file still says "abc", as
  // the operator wrote it.
  EXPECT_EQ(File("config.txt"), config);
}

TEST_F(WindowTest, MinimizingHidesToTheTrayAndOnlyALeftClickBringsItBack) {
  Create(/*tray_available=*/true);
  QSystemTrayIcon* tray = window_->TrayIcon();
  EXPECT_FALSE(tray->isVisible());
  // The second round shows that coming back from the tray leaves the window ready to be hidden
  // again.
  for (int round = 0; round < 2; ++round) {
    window_->showMinimized();
    ASSERT_TRUE(WaitFor([&] { return !window_->isVisible(); }));
    EXPECT_TRUE(tray->isVisible());
    EXPECT_EQ(tray->toolTip(), "Corvane");
    for (auto other : {QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::DoubleClick}) {
      // The signal is emitted by hand, so the test needs no real tray; the reasons listed here
      // must neither show the window nor remove the icon.
      emit tray->activated(other);
      QApplication::processEvents();
      EXPECT_FALSE(window_->isVisible());
      EXPECT_TRUE(tray->isVisible());
    }
    // Trigger is the reason Qt gives for a plain click on the icon.
    emit tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->isMinimized());
    EXPECT_FALSE(tray->isVisible());
  }
}

TEST_F(WindowTest, WithoutATrayMinimizingOnlyMinimizes) {
  Create(/*tray_available=*/false);
  window_->showMinimized();
  // Events are processed twice so that a hide queued during the first turn would still run in the
  // second, before the window is checked.
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_TRUE(window_->isMinimized());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->TrayIcon()->isVisible());
}

// The presence of a tray is not settled once at the start: it changes between rounds, and each
// minimise has to follow the current state.
TEST_F(WindowTest, EveryMinimizeAsksAgainWhetherATrayIsThere) {
  Create(/*tray_available=*/true);
  QSystemTrayIcon* tray = window_->TrayIcon();
  struct Round {
    bool tray_present;
    bool by_program_start;  // --minimized, else the window's minimise button
  };
  // The tray host goes and comes back between minimises, by either way of minimising.
  const Round rounds[] = {{true, false}, {false, false}, {false, true}, {true, true}, {false, false}, {true, false}};
  // The six rounds cover both ways of minimising with and without a tray, and the tray both
  // vanishes and returns between them.
  for (const Round& round : rounds) {
    SCOPED_TRACE(::testing::Message() << "tray " << round.tray_present << ", at start " << round.by_program_start);
    tray_present_ = round.tray_present;
    if (round.by_program_start) {
      window_->MinimizeToTray();
    } else {
      window_->showMinimized();
    }
    // A fixed wait, because without a tray the expected outcome is that nothing more happens, and
    // there is no change to poll for.
    QTest::qWait(50);  // the hiding waits for the minimise to finish
    if (round.tray_present) {
      EXPECT_FALSE(window_->isVisible());
      EXPECT_TRUE(tray->isVisible());
      emit tray->activated(QSystemTrayIcon::Trigger);
    } else {
      // Never hidden without an icon to bring it back: a normal minimised window.
      EXPECT_TRUE(window_->isVisible());
      EXPECT_TRUE(window_->isMinimized());
      EXPECT_FALSE(tray->isVisible());
      // With no icon to click, the window is brought back directly, so that every round starts
      // from a normal window.
      window_->showNormal();
    }
    ASSERT_TRUE(WaitFor([&] { return window_->isVisible() && !window_->isMinimized(); }));
    EXPECT_FALSE(tray->isVisible());
  }
}

TEST_F(WindowTest, ExitStopsTheRunningServerAndEndsTheLoop) {
  StartUp();
  ASSERT_TRUE(server_->control().ServerRunning());
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&*window_));
  // The zero timer delivers Ctrl+X only once exec() is running; a quit requested before the loop
  // starts would have no effect on it.
  QTimer::singleShot(0, [this] { QTest::keyClick(&*window_, Qt::Key_X, Qt::ControlModifier); });
  // A loop of its own, as the program's: Exit must end it.
  QTimer::singleShot(20000, &*window_, [] { QApplication::exit(1); });
  // The exit code tells the two ends apart: 0 comes from Exit, 1 from the timer that gives up
  // after 20 seconds.
  EXPECT_EQ(QApplication::exec(), 0);
  // Read straight after the loop without waiting, so the stop must be complete before Exit ends
  // the loop.
  EXPECT_FALSE(server_->control().ServerRunning());
  // The stop ran as Stop Server: the port is free again.
  EXPECT_FALSE(testing::WaitListening(smtp_port_, /*attempts=*/1));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Runs the built program as a process of its own, from its settings file to its exit code, instead
// of a window made by the fixture.
TEST(WindowProgram, StartsWithItsWindowServesAndEndsOnSigterm) {
  testing::TempFolder home;
  unsigned port = testing::FreePort();
  // The port is chosen at run time and reaches the program only through this file, so a listener
  // there shows that the settings were loaded. The update check is off, so the start does not
  // depend on a network.
  testing::WriteFile(home.path() / "config.txt",
                     "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=" + std::to_string(port) +
                         "\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=9\r\n");
  std::string out = (home.path() / "corvane.out").string();
  testing::ChildProcess corvane({CORVANE_BINARY_DIR "/Corvane", "--minimized", "--home", home.path().string()},
                                {"QT_QPA_PLATFORM=offscreen", "CORVANE_STARTUP_MS=100"}, out);
  ASSERT_TRUE(corvane.Started());
  ASSERT_TRUE(testing::WaitListening(port));
  // An exit code of 0 needs an orderly end; a process that the signal simply killed would not
  // report it.
  EXPECT_EQ(corvane.Terminate(), 0);
  EXPECT_FALSE(testing::WaitListening(port, /*attempts=*/1));
  // It ran with its window, not headless.
  EXPECT_EQ(testing::ReadFile(out + ".err").find("headless"), std::string::npos);
}

}  // namespace
}  // namespace corvane
