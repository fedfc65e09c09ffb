#include "ui/about_window.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "server/server_control.h"

namespace corvane {

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutBox");
  setWindowTitle("Corvane Information");
  setFixedSize(294, 287);
  auto* column = new QVBoxLayout(this);
  auto* panel = new QFrame;
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* grid = new QGridLayout(panel);
  auto* product = new QLabel("Corvane");
  product->setObjectName("ProductName");
  auto* version = new QLabel(QString::fromLatin1(kProgramVersion.data(), static_cast<int>(kProgramVersion.size())));
  version->setObjectName("Label2");
  grid->addWidget(new QLabel(" Productname :"), 0, 0);
  grid->addWidget(product, 0, 1);
  grid->addWidget(new QLabel("Version :"), 1, 0);
  grid->addWidget(version, 1, 1);
  grid->setRowStretch(2, 1);
  column->addWidget(panel, 1);
  auto* ok = new QPushButton("OK");
  ok->setObjectName("OKButton");
  connect(ok, &QPushButton::clicked, this, &QWidget::hide);
  column->addWidget(ok, 0, Qt::AlignHCenter);
}

void AboutWindow::ShowInFront() {
  // In the middle of the screen, not of the main window (a dialog's own placement). Its
  // frame is not known before it is first shown: the main window's, from the same window
  // manager, stands in for it.
  const QWidget* framed = parentWidget() != nullptr ? parentWidget()->window() : this;
  const QRect outer = framed->frameGeometry();
  const QRect inner = framed->geometry();
  QRect place = rect().marginsAdded(QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                                             outer.right() - inner.right(), outer.bottom() - inner.bottom()));
  place.moveCenter(framed->screen()->availableGeometry().center());
  move(place.topLeft());  // a window's position is its frame's
  show();
  raise();
  activateWindow();
}

}  // namespace corvane
