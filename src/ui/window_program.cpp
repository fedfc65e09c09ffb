#include "ui/window_program.h"

#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QProxyStyle>
#include <QUrl>
#include <memory>
#include <optional>

#include "model/model.h"
#include "platform/line_writer.h"
#include "records/working_paths.h"
#include "ui/main_window.h"
#include "ui/stop_signals.h"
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
  QApplication app(argc, argv);
  ApplyWindowLook(app);
  StopSignals stop_signals;  // SIGTERM and SIGINT end the program as Exit does

  // Diagnostics and error reports go to standard error too, from the start: a gateway
  // hidden in the tray keeps a record of its failures.
  AsyncLineWriter errors(STDERR_FILENO);
  Model model;
  Model::Subscription log = model.Subscribe([&errors](const ModelEvent& event) {
    if (event.type == ModelEvent::Type::kDiagnostic) errors.Post("Corvane: " + event.text);
    if (event.type == ModelEvent::Type::kErrorReport) errors.Post("Corvane Server: " + event.text);
  });

  std::optional<FilterServer> server;
  try {
    server.emplace(options, model);
  } catch (const std::exception& error) {
    const std::string text = StandardErrorText(error.what());
    errors.Post("Corvane Server: " + text);
    QMessageBox box(QMessageBox::Critical, "Corvane Server", FromCp1252(text), QMessageBox::Ok);
    QObject::connect(&stop_signals, &StopSignals::Raised, &box, &QMessageBox::reject);
    box.exec();
    return EXIT_FAILURE;
  }

  MainWindow::Tools tools;
  tools.help_file = ProgramFileFolder() + "CV-readme.txt";
  tools.open_page = [](const QString& address) { QDesktopServices::openUrl(QUrl(address)); };
  auto window = std::make_unique<MainWindow>(*server, std::move(tools));
  QObject::connect(&stop_signals, &StopSignals::Raised, window.get(), &MainWindow::ExitProgram);
  server->Start(window->TourPause());
  if (minimized) {
    window->MinimizeToTray();
  } else {
    window->show();
  }
  int code = QApplication::exec();
  // After Exit, or when the window was closed (then without Stop Server's steps): the
  // commands already posted run, a sweep waiting on the exchanger lets go, and the control
  // thread and the SMTP server stop before the window goes.
  server->Close();
  server.reset();
  window.reset();
  return code;
}

}  // namespace corvane
