#include "ui/main_window.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>

#include "ui/about_window.h"
#include "ui/help_window.h"
#include "ui/model_view.h"
#include "ui/screen_reader_names.h"
#include "ui/text_codec.h"
#include "ui/update_window.h"
#include "ui/window_names.h"

namespace corvane {

namespace {
constexpr const char* kServiceMessage = "Please use CV_autostart.exe for hold on running Corvane Server ! ";
// A setting control's text before the key now down (see eventFilter).
constexpr const char* kTextBeforeKey = "corvaneTextBeforeKey";

bool IsTextControl(const QObject* control) {
  return qobject_cast<const QLineEdit*>(control) != nullptr ||
         qobject_cast<const QPlainTextEdit*>(control) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(control) != nullptr;
}
}  // namespace

MainWindow::MainWindow(FilterServer& server, Tools tools) : server_(server), tools_(std::move(tools)) {
  setObjectName("Form1");
  setWindowTitle("Corvane Smtp Server");
  setWindowIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
  resize(505, 400);
  move(26, 66);

  main_pages_ = new QTabWidget(this);
  main_pages_->setObjectName("PageControl1");
  main_pages_->addTab(BuildSpamPages(), "Spam");
  main_pages_->addTab(BuildProtocolPages(), "Protocol");
  main_pages_->addTab(BuildSpecialPages(), "Special");
  main_pages_->addTab(BuildOptionsPages(), "Options");
  setCentralWidget(main_pages_);
  // Until the settings and lists are loaded, a click or a key would save the states at
  // start over the files: the pages take input once the start-up sequence has ended (the
  // model says when, also after a failed step).
  main_pages_->setEnabled(false);
  BuildMenu();
  BindSettings();
  KeepCutInTextFields();
  NameForScreenReaders(*main_pages_);

  tray_ = new QSystemTrayIcon(windowIcon(), this);
  tray_->setToolTip("Corvane");
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // A left click brings the window back; every other click on the icon does nothing.
    if (reason == QSystemTrayIcon::Trigger) RestoreFromTray();
  });

  // The other windows, each once for the life of the program.
  about_ = new AboutWindow(this);
  const QString download = QString::fromStdString(server_.version_check().DownloadAddress());
  update_ = new UpdateWindow(
      download,
      [this, download] {
        if (tools_.open_page) tools_.open_page(download);
      },
      this);
  help_ = new HelpWindow(tools_.help_file, this);
  if (help_->LoadError()) ShowMessageBox(FromCp1252(*help_->LoadError()), true);

  view_ = std::make_unique<ModelView>(
      server_.model(), this,
      ModelView::Notices{[this](const QString& text, bool error) { ShowMessageBox(text, error); },
                         [this](const QString& reply) { update_->ShowReply(reply); }});
  WireExchangerTest();
}

MainWindow::~MainWindow() { view_.reset(); }

void MainWindow::ShowModelNow() { view_->Drain(); }

void MainWindow::Post(std::function<void()> task) { view_->Post(std::move(task)); }

void MainWindow::BuildMenu() {
  QMenu* file = menuBar()->addMenu("&File");
  QAction* exit = file->addAction("Exit", this, &MainWindow::ExitProgram);
  exit->setObjectName("Exit1");
  exit->setShortcut(QKeySequence("Ctrl+X"));

  QMenu* service = menuBar()->addMenu("&Service");
  QAction* install = service->addAction("Install CV as Service", this, &MainWindow::ShowServiceMessage);
  install->setObjectName("InstallCVasService1");
  install->setShortcut(QKeySequence("Ctrl+Alt+S"));
  QAction* uninstall = service->addAction("Uninstall CV as Service", this, &MainWindow::ShowServiceMessage);
  uninstall->setObjectName("UninstallCVasService1");
  uninstall->setShortcut(QKeySequence("Ctrl+Alt+U"));

  QMenu* help = menuBar()->addMenu("&Help");
  QAction* show_help = help->addAction("Help", this, [this] { help_->ShowInFront(); });
  show_help->setObjectName("Help1");
  show_help->setShortcut(QKeySequence("F1"));
  QAction* check = help->addAction("Check for newer Versions", this, &MainWindow::CheckForNewVersion);
  check->setObjectName("CheckforNewerVersions1");
  check->setShortcut(QKeySequence("F3"));
  help->addSeparator();
  QAction* about = help->addAction("About", this, [this] { about_->ShowInFront(); });
  about->setObjectName("About1");
  about->setShortcut(QKeySequence("F2"));
}

void MainWindow::CheckForNewVersion() {
  // Waits on the update server: on its tool's thread, never in the window nor before a command.
  ToolCommand(FilterServer::Tool::kLookup, [this] { server_.version_check().CheckForNewVersion(true); });
}

void MainWindow::ShowServiceMessage() { ShowMessageBox(kServiceMessage, false); }

void MainWindow::ShowMessageBox(const QString& text, bool error) {
  // A failure that repeats (at every tick, every connection) shows once until its OK.
  for (QMessageBox* shown : findChildren<QMessageBox*>("CorvaneMessageBox")) {
    if (shown->isVisible() && shown->text() == text) return;
  }
  // Modal to the window, but never waited for: the window (and the core) go on meanwhile.
  auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::Information, "Corvane Server", text,
                              QMessageBox::Ok, this);
  box->setObjectName("CorvaneMessageBox");
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void MainWindow::Command(std::function<void()> task, bool busy) { server_.Post(Guarded(std::move(task), busy)); }

void MainWindow::ToolCommand(FilterServer::Tool tool, std::function<void()> task) {
  server_.PostTool(tool, Guarded(std::move(task), true));
}

std::function<void()> MainWindow::Guarded(std::function<void()> task, bool busy) {
  if (busy) QApplication::setOverrideCursor(Qt::BusyCursor);
  Model& model = server_.model();
  ModelView* view = view_.get();
  return [task = std::move(task), busy, &model, view] {
    try {
      task();
    } catch (const std::exception& error) {
      model.ErrorReport(error.what());
    }
    if (busy) view->Post([] { QApplication::restoreOverrideCursor(); });
  };
}

void MainWindow::ChangeSetting(Setting setting, const QString& value, bool apply_proxy) {
  std::string text = FieldText(value);
  SettingsModel& settings = server_.settings();
  FilterServer& server = server_;
  Command([&settings, &server, setting, text, apply_proxy] {
    settings.Change(setting, text);  // saves the whole file, unless the settings are loading
    if (apply_proxy) settings.ApplyProxyFields();
    if (setting == Setting::kAcceptedDomains) server.start_up().AnnounceAcceptedDomains();
  });
}

void MainWindow::BindSettings() {
  for (std::size_t i = 0; i < kSettingCount; ++i) {
    auto setting = static_cast<Setting>(i);
    std::optional<std::string_view> name = ControlOf(setting);
    // The password field only ever holds a mask: it must never be the source of a save.
    if (!name || setting == Setting::kExchangerPassword) continue;
    QWidget* control = findChild<QWidget*>(QString::fromLatin1(name->data(), static_cast<int>(name->size())));
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
      connect(box, &QCheckBox::clicked, this,
              [this, setting](bool on) { ChangeSetting(setting, on ? "1" : "0", false); });
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
      connect(spin, &QSpinBox::valueChanged, this,
              [this, setting](int value) { ChangeSetting(setting, QString::number(value), false); });
      WatchKeyRelease(spin, setting);
    } else if (control != nullptr) {
      WatchKeyRelease(control, setting);
    }
  }
}

void MainWindow::KeepCutInTextFields() {
  for (QWidget* control : findChildren<QWidget*>()) {
    if (IsTextControl(control)) control->installEventFilter(this);
  }
}

void MainWindow::WatchKeyRelease(QWidget* control, Setting setting) {
  control->setProperty("corvaneSetting", static_cast<int>(setting));
  control->installEventFilter(this);
  if (auto* spin = qobject_cast<QSpinBox*>(control)) {
    // The spin field's typing happens in its own edit field.
    for (QLineEdit* edit : spin->findChildren<QLineEdit*>()) {
      edit->setProperty("corvaneSetting", static_cast<int>(setting));
      edit->installEventFilter(this);
    }
  }
}

QString MainWindow::SettingText(QObject* control, Setting setting) const {
  if (setting == Setting::kClearTime) {
    if (auto* spin = findChild<QSpinBox*>("ClearTime")) return QString::number(spin->value());
  }
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* spin = qobject_cast<QSpinBox*>(control)) return QString::number(spin->value());
  return {};
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Filters see events before a disabled control drops them.
  auto* control = qobject_cast<QWidget*>(watched);
  if (control == nullptr || !control->isEnabled()) return QMainWindow::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonRelease && watched->objectName() == "Label27") {
    Label27Click();
    return true;
  }
  if (event->type() == QEvent::ShortcutOverride && IsTextControl(watched) &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cut)) {
    // Ctrl+X in a text field cuts, as in every desktop program, and in a read-only one does
    // nothing: Exit has it only where no text field has the focus.
    event->accept();
    return true;
  }
  QVariant property = watched->property("corvaneSetting");
  if (!property.isValid()) return QMainWindow::eventFilter(watched, event);
  auto setting = static_cast<Setting>(property.toInt());
  switch (event->type()) {
    case QEvent::FocusIn: watched->setProperty(kTextBeforeKey, {}); break;
    case QEvent::KeyPress: watched->setProperty(kTextBeforeKey, SettingText(watched, setting)); break;
    case QEvent::KeyRelease: {
      // Saved when the key changed the text. A release whose press went elsewhere (the
      // Enter that closed a message box) or that changed nothing saves nothing, so an error
      // that the save reports is not raised again by the key that closed its box.
      const QVariant before = watched->property(kTextBeforeKey);
      watched->setProperty(kTextBeforeKey, {});
      const QString value = SettingText(watched, setting);
      if (!before.isValid() || before.toString() == value) break;
      // These also apply the proxy fields.
      bool proxy = setting == Setting::kDnsServer || setting == Setting::kClearTime || setting == Setting::kProxyPort ||
                   setting == Setting::kProxyHost;
      ChangeSetting(setting, value, proxy);
      break;
    }
    default: break;
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::RunPageTour(std::function<void()> done) {
  tour_done_ = std::move(done);
  tour_step_ = 0;
  TourStep();
}

FilterServer::StartupPause MainWindow::TourPause(std::function<void()> after) {
  return [this, after = std::move(after)](std::function<void()> resume) {
    Post([this, after, resume = std::move(resume)] {
      RunPageTour([after, resume] {
        resume();
        if (after) after();
      });
    });
  };
}

void MainWindow::TourStep() {
  struct Step {
    QTabWidget* pages;
    int index;
  };
  // "Spam"; its pages; "Protocol"; its pages; "Special"; ...; "Spam" again: every group
  // ends on its first page.
  const Step steps[] = {
      {main_pages_, 0},      {spam_pages_, 1},    {spam_pages_, 2},     {spam_pages_, 3},     {spam_pages_, 4},
      {spam_pages_, 0},      {main_pages_, 1},    {protocol_pages_, 1}, {protocol_pages_, 0}, {main_pages_, 2},
      {special_pages_, 1},   {special_pages_, 0}, {main_pages_, 3},     {options_pages_, 2},  {options_pages_, 1},
      {exchanger_pages_, 0}, {options_pages_, 0}, {main_pages_, 0},
  };
  if (tour_step_ == std::size(steps)) {
    std::function<void()> done = std::move(tour_done_);
    tour_done_ = nullptr;
    if (done) done();
    return;
  }
  steps[tour_step_].pages->setCurrentIndex(steps[tour_step_].index);
  ++tour_step_;
  QTimer::singleShot(100, this, &MainWindow::TourStep);
}

bool MainWindow::TrayAvailable() const {
  return tools_.tray_available ? tools_.tray_available() : QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::MinimizeToTray() {
  // Asked anew each time: hidden with no tray host to show the icon, the window could never
  // come back.
  if (!TrayAvailable()) {
    showMinimized();
    return;
  }
  hide();
  tray_->show();
}

void MainWindow::RestoreFromTray() {
  showNormal();
  raise();
  activateWindow();
  tray_->hide();
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayAvailable()) {
    // Hidden after the minimise has finished, so the window manager does not undo it.
    QTimer::singleShot(0, this, [this] {
      if (isMinimized()) MinimizeToTray();
    });
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing the window ends the program, without the steps of Stop Server.
  QMainWindow::closeEvent(event);
  QApplication::quit();
}

void MainWindow::ExitProgram() {
  // Behind the commands already posted: Stop Server, then the end of the loop. A waiting
  // sweep lets go at once; the window keeps painting meanwhile but takes no new command.
  setEnabled(false);
  server_.RequestExit();
  ModelView* view = view_.get();
  server_.Post([this, view] {
    server_.control().StopServer();
    view->Post([] { QApplication::quit(); });
  });
}

}  // namespace corvane
