// The real window over a real filter server in a fresh home folder: loopback binding on a
// free port, a loopback exchanger, no version check. Tests drive it with QTest events on
// the offscreen platform and look at the widgets and the files on disk.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QListView>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/filter_server.h"
#include "support/child_process.h"
#include "support/run_command.h"
#include "support/scripted_dns.h"
#include "support/temp_folder.h"
#include "ui/main_window.h"

namespace corvane::testing {

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() : smtp_port_(FreePort()), exchanger_port_(FreePort()) {}

  ~WindowTest() override {
    update_server_.reset();
    // As the program ends: the control thread and the SMTP server stop before the window.
    if (server_) server_->RequestExit();
    server_.reset();
    window_.reset();
  }

  // config.txt with the test's ports, `server_keys` in the section "Server", and `extra`
  // lines (sections and keys) at the end.
  void WriteConfig(const std::string& server_keys = "", const std::string& extra = "") {
    WriteFile(home_.path() / "config.txt",
              "[Server]\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=" + std::to_string(smtp_port_) + "\r\n" +
                  server_keys + "[Update]\r\nAutomaticly=" + (version_check_at_start_ ? "1" : "0") +
                  "\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=" + std::to_string(exchanger_port_) + "\r\n" +
                  extra);
  }

  FilterServerOptions Options() {
    FilterServerOptions o;
    o.program_folder = home_.Folder();
    if (!block_list_dns_) block_list_dns_ = std::make_unique<ScriptedDns>(BlockListAnswers(listed_ips_), lookup_delay_);
    o.block_list_dns.servers = {{"127.0.0.1", block_list_dns_->Port()}};
    o.secret_key_file = (home_.path() / "secret.key").string();
    o.startup_delay = std::chrono::milliseconds(0);
    o.sweep_interval = sweep_interval_;
    o.exchanger_timeouts = timeouts_;
    o.update_host = "127.0.0.1:" + std::to_string(update_port_);
    o.dns_port = dns_port_;
    return o;
  }

  // The window as the program creates it, shown; the start-up sequence has not run.
  // `tray_available` says whether the desktop has a notification area; a test may change
  // tray_present_ afterwards, as a tray host that goes or comes.
  void Create(bool tray_available = false) {
    tray_present_ = tray_available;
    if (!std::filesystem::exists(home_.path() / "config.txt")) WriteConfig();
    server_.emplace(Options(), model_);
    MainWindow::Tools tools;
    tools.open_page = [this](const QString& address) { opened_.push_back(address.toStdString()); };
    tools.help_file = help_file_;
    tools.choose_message_file = [this](const QString& folder) {
      chosen_in_.push_back(folder.toStdString());
      return QString::fromStdString(message_file_);
    };
    if (!ask_desktop_for_tray_) tools.tray_available = [this] { return tray_present_; };
    window_.emplace(*server_, std::move(tools));
    window_->show();
  }

  // Create, then the start-up sequence with its page tour, until its last step has run
  // and the window shows its outcome.
  void StartUp(bool tray_available = false) {
    Create(tray_available);
    auto done = std::make_shared<std::atomic<bool>>(false);
    FilterServer* server = &*server_;
    server_->Start(window_->TourPause([server, done] {
      server->Post([done] { *done = true; });  // after the sequence's last steps
    }));
    ASSERT_TRUE(WaitFor([&] { return done->load(); })) << "the start-up sequence did not end";
    Settle();
  }

  // Pumps the window's events until `ready` holds (false after `limit`).
  static bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  // Lets the control thread finish what was posted so far, then shows its outcome.
  void Settle() {
    auto idle = std::make_shared<std::atomic<bool>>(false);
    server_->Post([idle] { *idle = true; });
    ASSERT_TRUE(WaitFor([&] { return idle->load(); }));
    window_->ShowModelNow();
    QApplication::processEvents();
  }

  // Holds the control thread until the returned gate is opened (or 20 s have passed).
  std::shared_ptr<std::promise<void>> HoldControlThread() {
    auto gate = std::make_shared<std::promise<void>>();
    auto held = std::make_shared<std::atomic<bool>>(false);
    server_->Post([opened = gate->get_future().share(), held] {
      *held = true;
      opened.wait_for(std::chrono::seconds(20));
    });
    EXPECT_TRUE(WaitFor([&] { return held->load(); }));
    return gate;
  }

  // An update server on loopback answering as `mode` says (update_server.py).
  void ServeUpdates(const std::string& mode) {
    update_server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", CORVANE_TEST_SCRIPTS "/update_server.py",
                                 std::to_string(update_port_), mode, home_.path().string()});
    ASSERT_TRUE(WaitListening(update_port_));
  }

  template <typename T = QWidget>
  T* Find(const char* name) {
    T* widget = window_->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // A display list's rows, as its view shows them.
  int RowCount(const char* list) { return Find<QListView>(list)->model()->rowCount(); }
  std::string RowText(const char* list, int row) {
    return Find<QListView>(list)->model()->index(row, 0).data().toString().toStdString();
  }

  // Brings the pages that hold `widget` to the front, as an operator clicking the tabs.
 public:
  static void Reveal(QWidget* widget) {
    for (QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
      auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
      auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
      if (tabs) tabs->setCurrentWidget(w);
    }
    QApplication::processEvents();
  }

 protected:
  // The message box the window shows now, if any.
  QMessageBox* ShownMessageBox() {
    for (QMessageBox* box : window_->findChildren<QMessageBox*>("CorvaneMessageBox")) {
      if (box->isVisible()) return box;
    }
    return nullptr;
  }
  // Waits for a message box, takes its text and closes it ("" when none came).
  std::string TakeMessage() {
    QMessageBox* box = nullptr;
    if (!WaitFor([&] { return (box = ShownMessageBox()) != nullptr; })) return "";
    std::string text = box->text().toStdString();
    box->accept();
    return text;
  }

  std::string File(const std::string& name) const { return ReadFile(home_.path() / name); }

  TempFolder home_;
  unsigned smtp_port_;
  unsigned exchanger_port_;
  std::vector<std::string> listed_ips_ = {"192.0.2.77"};
  std::chrono::milliseconds lookup_delay_{0};  // how long the block list takes to answer
  std::unique_ptr<ScriptedDns> block_list_dns_;
  std::chrono::milliseconds sweep_interval_{120000};
  ExchangerTimeouts timeouts_;
  bool version_check_at_start_ = false;
  unsigned update_port_ = FreePort();
  unsigned dns_port_ = 53;
  std::unique_ptr<ChildProcess> update_server_;
  std::string help_file_ = CORVANE_BINARY_DIR "/CV-readme.txt";
  std::string message_file_;  // what the open dialog gives
  std::vector<std::string> chosen_in_;
  std::vector<std::string> opened_;
  bool tray_present_ = false;
  bool ask_desktop_for_tray_ = false;  // the window asks the real desktop (the X tests)
  Model model_;
  std::optional<FilterServer> server_;
  std::optional<MainWindow> window_;
};

// A click where an operator clicks: a check box on its box (its row's empty rest takes
// none), any other control in its middle.
inline void Click(QWidget* widget) {
  WindowTest::Reveal(widget);
  QPoint at = qobject_cast<QCheckBox*>(widget) ? QPoint(6, widget->height() / 2) : widget->rect().center();
  QTest::mouseClick(widget, Qt::LeftButton, {}, at);
}

// A click on a display list's row, as an operator selects an entry.
inline void ClickRow(QListView* list, int row) {
  WindowTest::Reveal(list);
  const QModelIndex index = list->model()->index(row, 0);
  list->scrollTo(index);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

// The value of `key` in config.txt's text ("<missing>" when the line is missing).
inline std::string Key(const std::string& config, const std::string& key) {
  std::size_t at = config.find("\r\n" + key + "=");
  if (at == std::string::npos) return "<missing>";
  at += key.size() + 3;
  return config.substr(at, config.find("\r\n", at) - at);
}

inline void Type(QWidget* widget, const QString& text) {
  WindowTest::Reveal(widget);
  widget->setFocus();
  QTest::keyClicks(widget, text);
}

}  // namespace corvane::testing
