// Messages to the operator: message boxes in the window, lines on standard error headless;
// and diagnostic lines for the administrator (standard error in both front ends). Never
// waits for the operator or the output on a session thread.
#pragma once

#include <string>

namespace corvane {

class OperatorNotices {
 public:
  virtual ~OperatorNotices() = default;
  // A message box with an OK button and the text as it stands.
  virtual void Show(const std::string& text) = 0;
  // The standard error report: the failure's own text, see StandardErrorText.
  virtual void ShowError(const std::string& text) = 0;
  // What the program swallowed and why: which file, which step, which reply.
  virtual void Diagnostic(const std::string& line) = 0;
};

// The failure's text with a full stop added, unless it already ends in a character whose
// code is not above that of the full stop.
std::string StandardErrorText(const std::string& text);

}  // namespace corvane
