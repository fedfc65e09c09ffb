// The operator window "Corvane Smtp Server": every list, counter, status line, label and
// setting of the core on its pages, the menu, and hiding to the notification area. It
// renders what the model announces and posts every operator command to the core's control
// thread, so no wait on the network or the disk can freeze it.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "records/settings_keys.h"
#include "server/filter_server.h"

class QLineEdit;
class QSystemTrayIcon;
class QTabWidget;

namespace corvane {

class AboutWindow;
class HelpWindow;
class ModelView;
class UpdateWindow;
struct BlockedPageRow;
struct ProtocolPageRow;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  struct Tools {
    std::string help_file;                                  // the help window's text
    std::function<void(const QString& address)> open_page;  // the web browser
    // The test message to load: a file chosen in `folder` ("" when the operator cancels).
    std::function<QString(const QString& folder)> choose_message_file;
    // Whether the desktop has a notification area now; asked at every minimise, since a
    // tray host may go or come while the program runs. Empty: the desktop is asked.
    std::function<bool()> tray_available;
  };

  // The server's control thread must have stopped before the window is destroyed: its
  // tasks reach the window.
  MainWindow(FilterServer& server, Tools tools);
  ~MainWindow() override;

  // The start-up sequence's page tour: eighteen pages one after the other, 100 ms apart,
  // ending on "Spam" / "Grey Listing"; then `done` runs.
  void RunPageTour(std::function<void()> done);
  // The tour as the pause of the server's start-up sequence: the sequence goes on when it
  // ends, and then `after` runs on the window's thread.
  FilterServer::StartupPause TourPause(std::function<void()> after = {});

  // Hides the window to the notification area, or minimises it when there is none now.
  void MinimizeToTray();
  QSystemTrayIcon* TrayIcon() const { return tray_; }

  // The operator's commands, each posted to the control thread. ExitProgram stops the
  // server after what is queued and then ends the application's loop.
  void ExitProgram();
  void ShowServiceMessage();
  void CheckForNewVersion();  // asked by the operator

  AboutWindow* About() const { return about_; }
  UpdateWindow* UpdateNotice() const { return update_; }
  HelpWindow* Help() const { return help_; }

  // Applies what the model announced so far (tests).
  void ShowModelNow();

  // From any thread: runs `task` on the window's thread, after what the model announced
  // before it.
  void Post(std::function<void()> task);

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Page builders (main_window_pages.cpp, main_window_options.cpp), with their commands.
  QWidget* BuildSpamPages();
  QWidget* GreyListingPage();
  QWidget* SlsRblPage();
  QWidget* BlockedListPage(const BlockedPageRow& row);
  QWidget* BuildProtocolPages();
  QWidget* ProtocolPage(const ProtocolPageRow& row);
  QWidget* BuildSpecialPages();
  QWidget* IpTestPage();
  QWidget* ExchangerTestPage();
  QWidget* BuildOptionsPages();
  QWidget* ServerPage();
  QWidget* ExchangerSettingsPage();
  QWidget* LiveUpdatePage();
  QWidget* TlsPage();
  QWidget* ClusterPage();
  void BuildMenu();
  void TourStep();
  void WireExchangerTest();
  void BitBtn6Click();

  // The controls of the settings save as the settings file's events say.
  void BindSettings();
  void WatchKeyRelease(QWidget* control, Setting setting);
  QString SettingText(QObject* control, Setting setting) const;
  // Ctrl+X stays Cut in every text field; Exit takes it elsewhere.
  void KeepCutInTextFields();

  // Posts `task` to the control thread; a failure goes to the standard error report. With
  // `busy`, the busy cursor shows until the task is done.
  void Command(std::function<void()> task, bool busy = false);
  // A tool that waits on the network: posted to the tool's own thread instead, so the
  // control thread's commands never wait behind it; the busy cursor shows until it is done.
  void ToolCommand(FilterServer::Tool tool, std::function<void()> task);
  // `task` as both run it: a failure to the standard error report, the busy cursor back.
  std::function<void()> Guarded(std::function<void()> task, bool busy);
  void Label27Click();  // the block list's information page
  void ChangeSetting(Setting setting, const QString& value, bool apply_proxy);
  void ShowMessageBox(const QString& text, bool error);
  void RestoreFromTray();
  bool TrayAvailable() const;

  FilterServer& server_;
  Tools tools_;
  QTabWidget* main_pages_ = nullptr;
  QTabWidget* spam_pages_ = nullptr;
  QTabWidget* protocol_pages_ = nullptr;
  QTabWidget* special_pages_ = nullptr;
  QTabWidget* options_pages_ = nullptr;
  QTabWidget* exchanger_pages_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  AboutWindow* about_ = nullptr;
  UpdateWindow* update_ = nullptr;
  HelpWindow* help_ = nullptr;
  std::size_t tour_step_ = 0;
  std::function<void()> tour_done_;
  std::unique_ptr<ModelView> view_;
};

}  // namespace corvane
