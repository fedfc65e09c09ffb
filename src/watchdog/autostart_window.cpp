/*
 * Shows a small window with a Close button and, on a timer, starts the filter server when no
 * process of its name is running. Each tick stops the timer, collects ended children, counts the
 * processes, starts the program if the count is 0 and sets the timer going again. Failures go to
 * Warn, whose message box holds up that sequence until it is answered.
 */
#include "watchdog/autostart_window.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <system_error>

#include "watchdog/process_count.h"
#include "watchdog/program_start.h"

namespace corvane::watchdog {

AutostartWindow::AutostartWindow(AutostartOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName("Form1");
  setWindowTitle("CV Autostart");
  // The platform's own close button: its caption and glyph.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  QPushButton* close_button = buttons->button(QDialogButtonBox::Close);
  close_button->setObjectName("BitBtn1");
  // Close has the reject role, so its click arrives as rejected.
  connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(buttons, 0, Qt::AlignCenter);
  setFixedSize(200, 80);

  timer_.setObjectName("Timer1");
  timer_.setInterval(options_.interval);
  connect(&timer_, &QTimer::timeout, this, &AutostartWindow::Timer1Timer);
  timer_.start();  // the first check a whole interval after the start
}

void AutostartWindow::Timer1Timer() {
  // The box in Warn runs an event loop of its own, where a live timer would tick again and stack
  // up boxes.
  timer_.stop();
  CollectEndedPrograms();
  int running = 0;
  try {
    running = CountProcessesNamed(kProgramName, options_.proc_folder);
  } catch (const std::system_error& e) {
    // Without the process list, a start could make a second filter server: start nothing.
    Warn(QString::fromStdString("The process list cannot be read (" + std::string(e.what()) + "). " + kProgramName +
                                " is not started."));
    running = -1;
  }
  if (running == 0) {
    int error = StartProgram(kProgramName, options_.program_folder);
    if (error != 0) Warn(QString::fromStdString(StartErrorText(kProgramName, error)));
  }
  // Reached after a warning too, so a failed start is tried again.
  timer_.start();
}

void AutostartWindow::Warn(const QString& text) {
  QMessageBox box(QMessageBox::Warning, "Warning", text, QMessageBox::Ok, this);
  box.setObjectName("WarningBox");
  box.exec();
}

}  // namespace corvane::watchdog
