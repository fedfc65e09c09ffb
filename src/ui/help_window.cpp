/*
 * Builds the help window and fills it from the file in the constructor, so the outcome is known as
 * soon as the object exists. A failed read leaves a usable window with empty text and the reason
 * in error_, which the owner can fetch through LoadError.
 */
#include "ui/help_window.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/whole_file.h"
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

  // Bounded and never waiting on a FIFO: the program folder may be a working folder others
  // can write in.
  constexpr std::uint64_t kHelpFileLimit = 4 * 1024 * 1024;
  std::optional<std::string> whole;
  try {
    whole = ReadFileFollowingLinks(file, kHelpFileLimit);
    // An empty optional is reported as a missing file, in the same wording as a thrown error. An
    // empty file still yields a value and is no error.
    if (!whole) error_ = "Cannot open file \"" + file + "\". " + std::strerror(ENOENT);
  } catch (const std::system_error& error) {
    error_ = "Cannot open file \"" + file + "\". " + error.code().message();
  }
  if (!whole) return;
  QString text = FromCp1252(*whole);
  text.replace("\r\n", "\n");
  text_->setPlainText(text);
}

void HelpWindow::ShowInFront() {
  show();
  raise();
  activateWindow();
}

}  // namespace corvane
