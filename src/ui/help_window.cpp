#include "ui/help_window.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ui/text_codec.h"

namespace corvane {

HelpWindow::HelpWindow(const std::string& file, QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("HelpForm");
  setWindowTitle("Help");
  resize(472, 375);
  move(123, 136);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  text_ = new QPlainTextEdit;
  text_->setObjectName("Memo1");
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  column->addWidget(text_);

  errno = 0;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream whole;
  if (in) whole << in.rdbuf();
  if (!in || in.bad()) {
    error_ = "Cannot open file \"" + file + "\". " + std::strerror(errno != 0 ? errno : ENOENT);
    return;
  }
  QString text = FromCp1252(whole.str());
  text.replace("\r\n", "\n");
  text_->setPlainText(text);
}

void HelpWindow::ShowInFront() {
  show();
  raise();
  activateWindow();
}

}  // namespace corvane
