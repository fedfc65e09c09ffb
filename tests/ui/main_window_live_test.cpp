// The window while the filter server works: real SMTP clients on loopback change the lists
// and counters, and a stuck exchanger never freezes the window.
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLCDNumber>
#include <QListView>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <iostream>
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

  ASSERT_EQ(RowCount("Grey_liste"), 1);
  EXPECT_EQ(RowText("Grey_liste", 0), "r@b.example - 127.0.0.1 - s@a.example");
  EXPECT_EQ(Find<QLCDNumber>("LEDDisplay2")->intValue(), 1);
  EXPECT_EQ(Find<QLCDNumber>("LEDDisplay3")->intValue(), 2);  // two connections
  EXPECT_FALSE(Find<QStatusBar>("StatusBar1")->currentMessage().isEmpty());
  EXPECT_TRUE(Find<QStatusBar>("StatusBar2")->currentMessage().startsWith("Last Corvane Smtp Server Action: "));
  // The good IP list got the client that the block list does not name.
  ASSERT_EQ(RowCount("goodiplist"), 1);
  EXPECT_EQ(RowText("goodiplist", 0), "127.0.0.1");
  EXPECT_EQ(Find<QLCDNumber>("LEDDisplay9")->intValue(), 1);
}

// The longest pause of the event loop this test accepts. The aim is 100 ms for a release
// build (measured there by hand); a sanitizer build runs the same work several times slower.
#if defined(__SANITIZE_THREAD__)
constexpr qint64 kPauseBoundMs = 3000;
#elif defined(__SANITIZE_ADDRESS__)
constexpr qint64 kPauseBoundMs = 1000;
#else
constexpr qint64 kPauseBoundMs = 250;
#endif

TEST_F(WindowTest, AHundredThousandGreyListKeysNeverPauseTheWindowLong) {
  StartUp();
  auto* list = Find<QListView>("Grey_liste");
  Reveal(list);
  // A screen reader has read the list: every later change reaches the accessibility layer.
  QAccessible::setActive(true);
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->childCount(), 0);

  // The probe: a timer that notes the longest time between two of its ticks.
  QElapsedTimer clock;
  clock.start();
  qint64 last_tick = 0;
  qint64 longest = 0;
  QTimer probe;
  probe.setInterval(5);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last_tick);
    last_tick = now;
  });
  probe.start();

  constexpr int kKeys = 100000;
  std::atomic<bool> added = false;
  // Two session threads at once, each client with a few hundred recipients.
  auto session = [this](int first) {
    for (int i = first; i < kKeys; i += 2) {
      const std::string ip = "10.0." + std::to_string(i / 500 / 256) + "." + std::to_string(i / 500 % 256);
      server_->greylist().GreylistRecipient("r" + std::to_string(i) + "@b.example", ip, "s@a.example");
    }
  };
  std::thread one(session, 0);
  std::thread two([&] {
    session(1);
    one.join();
    added = true;
  });
  const bool shown =
      WaitFor([&] { return added.load() && RowCount("Grey_liste") == kKeys; }, std::chrono::seconds(300));
  probe.stop();
  two.join();
  ASSERT_TRUE(shown) << RowCount("Grey_liste") << " rows shown";
  std::cout << "[ measured ] longest event-loop pause with " << kKeys << " grey list keys: " << longest << " ms\n";
  RecordProperty("longest_pause_ms", static_cast<int>(longest));
  EXPECT_LT(longest, kPauseBoundMs);

  // The view shows the core's list, in its order, and the reader sees it too.
  Settle();
  const std::vector<std::string> entries = server_->greylist().Entries();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kKeys));
  for (int row : {0, 1, kKeys / 2, kKeys - 1}) EXPECT_EQ(RowText("Grey_liste", row), entries[row]) << row;
  EXPECT_EQ(Find<QLCDNumber>("LEDDisplay2")->intValue(), 99999);  // five digits: the most it shows
  EXPECT_EQ(reader->childCount(), kKeys);
  QAccessible::setActive(false);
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
  ASSERT_TRUE(WaitFor([&] { return RowCount("Grey_liste") == 0; }));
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
