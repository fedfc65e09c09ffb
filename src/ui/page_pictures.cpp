/*
 * Takes a PNG picture of each sub-page of the main window by running the window program itself. A
 * server and window are built on the stack, and the callback made by the window's TourPause is
 * handed to the server's start. That callback arms a timer, whose handler walks the tabs, saves
 * the pictures and quits the event loop. The result comes back through a flag that the handler
 * sets.
 */
#include "ui/page_pictures.h"

#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTimer>
#include <iostream>

#include "records/working_paths.h"
#include "ui/main_window.h"
#include "ui/window_program.h"

namespace corvane {

namespace {

// "<page>-<sub-page>-<sub-page title>", the numbers counted from 1 in the window's order.
QString FileName(int main, int sub, const QString& title) {
  // Lower case comes first, since the pattern would turn capitals into hyphens: "Grey Listing" at
  // 0, 0 gives "1-1-grey-listing".
  QString name = title.toLower();
  name.replace(QRegularExpression("[^a-z0-9]+"), "-");
  return QString("%1-%2-").arg(main + 1).arg(sub + 1) + name;
}

bool SavePages(MainWindow& window, const QDir& out) {
  bool ok = true;
  auto* main_pages = window.findChild<QTabWidget*>("PageControl1");
  for (int i = 0; i < main_pages->count(); ++i) {
    main_pages->setCurrentIndex(i);
    auto* sub_pages = qobject_cast<QTabWidget*>(main_pages->widget(i));
    for (int j = 0; j < sub_pages->count(); ++j) {
      sub_pages->setCurrentIndex(j);
      // Lets the page just chosen handle its pending layout and show events before it is grabbed.
      QApplication::processEvents();
      QString name = FileName(i, j, sub_pages->tabText(j)) + ".png";
      if (!window.grab().save(out.filePath(name))) {
        std::cerr << "cannot write " << out.filePath(name).toStdString() << "\n";
        // One failed write does not stop the others; it only turns the result false.
        ok = false;
      }
    }
    sub_pages->setCurrentIndex(0);
  }
  main_pages->setCurrentIndex(0);
  return ok;
}

}  // namespace

int SavePagePictures(const FilterServerOptions& options, const std::string& folder) {
  int argc = 1;
  char name[] = "corvane-screenshots";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ApplyWindowLook(app);
  QDir out(QString::fromStdString(folder));
  Model model;
  FilterServer server(options, model);
  MainWindow::Tools tools;
  tools.help_file = ProgramFileFolder() + "CV-readme.txt";
  tools.tray_available = [] { return false; };  // the pictures never hide the window
  MainWindow window(server, tools);
  window.show();
  // Stays false, giving exit code 1, if the loop ends before the pictures are taken.
  bool saved = false;
  server.Start(window.TourPause([&window, &out, &saved] {
    // The server start and its red label reach the window soon after the tour.
    QTimer::singleShot(1000, &window, [&window, &out, &saved] {
      saved = SavePages(window, out);
      QApplication::quit();
    });
  }));
  QApplication::exec();
  server.Exit();
  return saved ? 0 : 1;
}

}  // namespace corvane
