// "Corvane Information": the product name and the program version; OK hides it.
#pragma once

#include <QDialog>

namespace corvane {

class AboutWindow : public QDialog {
  Q_OBJECT

 public:
  explicit AboutWindow(QWidget* parent = nullptr);
  // Shows the window, or brings it to the front when it is shown already.
  void ShowInFront();
};

}  // namespace corvane
