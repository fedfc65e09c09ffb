/*
 * Tells the user of a newer version and offers its download. The constructor builds the whole
 * window once, without showing it; each ShowReply then fills in the two version labels and brings
 * it to the front. The start button and a click on the address label both end in the same
 * callback, and closing by the button only hides the window, so it can be shown again.
 */
#include "ui/update_window.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "server/server_control.h"
#include "ui/widget_parts.h"

namespace corvane {

// The address is only displayed; what a click opens is up to open_download. That must hold a
// callable, since it is called untested and an empty std::function throws.
UpdateWindow::UpdateWindow(const QString& download_address, std::function<void()> open_download, QWidget* parent)
    : QWidget(parent, Qt::Window), open_download_(std::move(open_download)) {
  setObjectName("UpdateForm");
  setWindowTitle("Corvane Live Update");
  QVBoxLayout* column = Column(this);
  column->setContentsMargins(10, 10, 10, 10);
  auto* headline = new QLabel("A newer Version of Corvane is available !");
  QFont bold = headline->font();
  bold.setBold(true);
  headline->setFont(bold);
  column->addWidget(headline);
  your_version_ = new QLabel;
  your_version_->setObjectName("YourVersion");
  newer_version_ = new QLabel;
  newer_version_->setObjectName("NewerVersion");
  // The reply is shown literally; by default a QLabel would render text that looks like HTML as
  // markup.
  newer_version_->setTextFormat(Qt::PlainText);
  column->addLayout(Row({new QLabel("Your Version is:"), your_version_, nullptr}));
  column->addLayout(Row({new QLabel("The newer Version is:"), newer_version_, nullptr}));
  for (const char* line :
       {"For Download the newer Version please click the Button ", "\"Start Live Update\" below.",
        "The download will start then after 5 sec.", "Or start the download manualy by clicking on :"}) {
    column->addWidget(new QLabel(line));
  }
  address_ = MakeRedLabel("DownloadAddress");
  address_->setText(download_address);
  address_->setTextInteractionFlags(Qt::NoTextInteraction);
  address_->setCursor(Qt::PointingHandCursor);
  // A plain QLabel has no clicked signal, so its mouse events are watched by eventFilter instead.
  address_->installEventFilter(this);
  column->addWidget(address_);
  auto* start = MakeButton("BitBtn1", "Start Live Update");
  start->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  auto* close = MakeButton("BitBtn8", "Close", "Cancel the current operation");
  close->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  column->addLayout(Row({nullptr, start, close}));
  connect(start, &QPushButton::clicked, this, [this] { open_download_(); });
  connect(close, &QPushButton::clicked, this, &QWidget::hide);
}

void UpdateWindow::ShowReply(const QString& reply) {
  your_version_->setText(QString::fromLatin1(kProgramVersion.data(), static_cast<int>(kProgramVersion.size())));
  QString text = reply;
  text.replace("\r\n", "\n");
  newer_version_->setText(text);
  // show() does nothing for a window already visible, perhaps behind others, so it is also raised
  // and activated.
  show();
  raise();
  activateWindow();
}

// Acts on the release of any mouse button over the label; returning true keeps that event from the
// label itself.
bool UpdateWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == address_ && event->type() == QEvent::MouseButtonRelease) {
    open_download_();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvane
