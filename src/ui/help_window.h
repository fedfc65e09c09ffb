// "Help": the program's help text, read once when the program starts. The operator may
// edit the text; nothing is saved.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

class QPlainTextEdit;

namespace corvane {

class HelpWindow : public QWidget {
  Q_OBJECT

 public:
  // Loads `file`; LoadError says what went wrong, naming the file, when it could not.
  explicit HelpWindow(const std::string& file, QWidget* parent = nullptr);
  const std::optional<std::string>& LoadError() const { return error_; }
  void ShowInFront();

 private:
  QPlainTextEdit* text_;
  std::optional<std::string> error_;
};

}  // namespace corvane
