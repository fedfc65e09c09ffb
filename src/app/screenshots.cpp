// corvane-screenshots HOME DIR: the window over a filter server working in HOME, as a user
// sees it after the start-up sequence; a PNG of every page goes into DIR. For the pictures
// of the documentation (scripts/screenshots.sh runs it under Xvfb).
#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <iostream>

#include "app/server_options.h"
#include "platform/process_setup.h"
#include "ui/main_window.h"
#include "ui/window_program.h"

namespace {

// "Spam" / "Grey Listing" gives "spam-grey-listing".
QString FileName(const QString& main, const QString& sub) {
  QString name = (sub.isEmpty() ? main : main + "-" + sub).toLower();
  name.replace(QRegularExpression("[^a-z0-9]+"), "-");
  return name;
}

void SavePages(corvane::MainWindow& window, const QDir& out) {
  auto* main_pages = window.findChild<QTabWidget*>("PageControl1");
  for (int i = 0; i < main_pages->count(); ++i) {
    main_pages->setCurrentIndex(i);
    auto* sub_pages = qobject_cast<QTabWidget*>(main_pages->widget(i));
    for (int j = 0; j < sub_pages->count(); ++j) {
      sub_pages->setCurrentIndex(j);
      QApplication::processEvents();
      QString name = FileName(main_pages->tabText(i), sub_pages->tabText(j)) + ".png";
      if (!window.grab().save(out.filePath(name))) std::cerr << "cannot write " << name.toStdString() << "\n";
    }
    sub_pages->setCurrentIndex(0);
  }
  main_pages->setCurrentIndex(0);
}

}  // namespace

int main(int argc, char** argv) {
  corvane::SetUpProcess();
  if (argc != 3) {
    std::cerr << "usage: corvane-screenshots HOME DIR\n";
    return 2;
  }
  std::optional<corvane::FilterServerOptions> options = corvane::ServerOptions(argv[1], true);
  if (!options) return 2;
  options->startup_delay = std::chrono::milliseconds(100);
  QDir out(QString::fromLocal8Bit(argv[2]));
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  corvane::ApplyWindowLook(app);
  corvane::Model model;
  corvane::FilterServer server(*options, model);
  corvane::MainWindow window(server, {}, false);
  window.show();
  server.Start(window.TourPause([&window, &out] {
    // The server start and its red label reach the window soon after the tour.
    QTimer::singleShot(1000, &window, [&window, &out] {
      SavePages(window, out);
      QApplication::quit();
    });
  }));
  int code = QApplication::exec();
  server.Exit();
  return code;
}
