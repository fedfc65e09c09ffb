#include "ui/window_program.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QProxyStyle>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QUrl>
#include <memory>
#include <optional>

#include "model/model.h"
#include "platform/file_io.h"
#include "platform/line_writer.h"
#include "ui/main_window.h"
#include "ui/text_codec.h"

namespace corvane {

namespace {

// Five page tabs must fit side by side in the 505-pixel window: narrower tab margins.
class CompactTabStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_TabBarTabHSpace) return 8;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

}  // namespace

void ApplyWindowLook(QApplication& app) {
  QApplication::setApplicationName("Corvane Server");
  QApplication::setStyle(new CompactTabStyle);  // the application owns it
  // Message boxes close while the window may be hidden in the tray: only Exit and the
  // window's close button end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  QFont font = QApplication::font();
  font.setPixelSize(11);
  QApplication::setFont(font);
}

int RunWindow(const FilterServerOptions& options, bool minimized, int argc, char** argv) {
  // SIGTERM and SIGINT end the program as Exit does; they arrive through a descriptor the
  // window's loop watches. Blocked before any thread starts, so every thread inherits it.
  sigset_t stop_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGINT);
  sigaddset(&stop_set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
  UniqueFd signal_fd(signalfd(-1, &stop_set, SFD_NONBLOCK | SFD_CLOEXEC));

  QApplication app(argc, argv);
  ApplyWindowLook(app);

  // Diagnostics go to standard error from the start, also those of the server's creation.
  AsyncLineWriter errors(STDERR_FILENO);
  Model model;
  Model::Subscription diagnostics = model.Subscribe([&errors](const ModelEvent& event) {
    if (event.type == ModelEvent::Type::kDiagnostic) errors.Post("Corvane: " + event.text);
  });

  std::optional<FilterServer> server;
  try {
    server.emplace(options, model);
  } catch (const std::exception& error) {
    errors.Post("Corvane Server: " + StandardErrorText(error.what()));
    QMessageBox::critical(nullptr, "Corvane Server", FromCp1252(StandardErrorText(error.what())));
    return EXIT_FAILURE;
  }

  MainWindow::Tools tools;
  tools.open_page = [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); };
  auto window = std::make_unique<MainWindow>(*server, std::move(tools), QSystemTrayIcon::isSystemTrayAvailable());
  server->Start(window->TourPause());
  std::optional<QSocketNotifier> stop_signals;
  if (signal_fd) {
    stop_signals.emplace(signal_fd.Get(), QSocketNotifier::Read);
    QObject::connect(&*stop_signals, &QSocketNotifier::activated, window.get(), [&signal_fd, &window] {
      signalfd_siginfo info{};
      if (read(signal_fd.Get(), &info, sizeof info) == sizeof info) window->ExitProgram();
    });
  }
  if (minimized) {
    window->MinimizeToTray();
  } else {
    window->show();
  }
  int code = QApplication::exec();
  // Closing the window ends the program at once: a sweep waiting on the exchanger lets go,
  // the control thread and the SMTP server stop before the window goes.
  server->RequestExit();
  server.reset();
  window.reset();
  return code;
}

}  // namespace corvane
