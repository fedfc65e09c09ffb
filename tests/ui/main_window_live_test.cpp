// The window while the filter server works: real SMTP clients on loopback change the lists
// and counters, and a stuck exchanger never freezes the window.
#include <QApplication>
#include <QLCDNumber>
#include <QListWidget>
#include <QStatusBar>
#include <QTest>
#include <thread>

#include "support/run_command.h"
#include "window_fixture.h"

namespace corvane {
namespace {

using testing::WindowTest;
using testing::WriteFile;

TEST_F(WindowTest, ARealClientsMailShowsInTheListsAndCounters) {
  StartUp();
  std::string dialogue;
  std::atomic<bool> done = false;
  std::thread client([&] {
    dialogue = testing::RunCommand("/usr/bin/python3 " CORVANE_TEST_SCRIPTS "/greylist_retry.py " +
                                   std::to_string(smtp_port_));
    done = true;
  });
  // The window goes on rendering while the client talks to the server.
  bool ok = WaitFor([&] { return done.load(); }, std::chrono::seconds(60));
  client.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(dialogue, "first RCPT 451\nretry RCPT 250\nretry DATA 250\n");
  Settle();

  auto* grey = Find<QListWidget>("Grey_liste");
  ASSERT_EQ(grey->count(), 1);
  EXPECT_EQ(grey->item(0)->text(), "r@b.example - 127.0.0.1 - s@a.example");
  EXPECT_EQ(Find<QLCDNumber>("LEDDisplay2")->intValue(), 1);
  EXPECT_EQ(Find<QLCDNumber>("LEDDisplay3")->intValue(), 2);  // two connections
  EXPECT_FALSE(Find<QStatusBar>("StatusBar1")->currentMessage().isEmpty());
  EXPECT_TRUE(Find<QStatusBar>("StatusBar2")->currentMessage().startsWith("Last Corvane Smtp Server Action: "));
  // The good IP list got the client that the block list does not name.
  ASSERT_EQ(Find<QListWidget>("goodiplist")->count(), 1);
  EXPECT_EQ(Find<QListWidget>("goodiplist")->item(0)->text(), "127.0.0.1");
  EXPECT_EQ(Find<QLCDNumber>("LEDDisplay9")->intValue(), 1);
}

TEST_F(WindowTest, AStuckExchangerLeavesTheWindowAnsweringAndCommandsTakeEffectAtOnce) {
  testing::TempFolder flags;
  testing::ChildProcess exchanger({"/usr/bin/python3", CORVANE_TEST_SCRIPTS "/stuck_exchanger.py",
                                   std::to_string(exchanger_port_), "silent", flags.path().string()});
  ASSERT_TRUE(testing::WaitListening(exchanger_port_));
  sweep_interval_ = std::chrono::milliseconds(50);
  timeouts_.connect = timeouts_.reply = std::chrono::seconds(60);
  WriteFile(home_.path() / "Greylist.txt", "a@x.example 192.0.2.1 s@y.example\r\n");
  Create();
  WriteFile(server_->paths().spool_folder + "MSG_1.eml", "From: a@b.example\r\nTo: c@d.example\r\n\r\nbody\r\n");
  std::atomic<bool> started = false;
  server_->Start(window_->TourPause([&started] { started = true; }));
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  // The sweep is now waiting for a greeting that never comes (the first connection was
  // the test's own, to see the exchanger listen).
  ASSERT_TRUE(WaitFor([&] { return testing::ReadFile(flags.path() / "connected") == "connection\nconnection\n"; }));

  // The operator clears the grey list: the sweep waits on its own thread, so the command
  // takes effect at once ...
  const auto clicked = std::chrono::steady_clock::now();
  QTest::mouseClick(Find("BitBtn4"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return Find<QListWidget>("Grey_liste")->count() == 0; }));
  EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(1)) << "not a sweep's wait";
  // ... and the window repaints, switches pages and shows what sessions announce.
  auto* main_pages = Find<QTabWidget>("PageControl1");
  main_pages->setCurrentIndex(2);
  std::thread([this] { model_.TextChanged(ModelItem::kBlockedWordStatus, "from a session"); }).join();
  ASSERT_TRUE(WaitFor([&] { return Find<QStatusBar>("StatusBar4")->currentMessage() == "from a session"; }));
  window_->repaint();
  EXPECT_EQ(main_pages->currentIndex(), 2);
  EXPECT_EQ(testing::ReadFile(flags.path() / "connected"), "connection\nconnection\n") << "the sweep still waits";

  // Ending the program lets the sweep go at once; the message stays in the spool.
  server_->Exit();
  EXPECT_TRUE(std::filesystem::exists(server_->paths().spool_folder + "MSG_1.eml"));
}

}  // namespace
}  // namespace corvane
