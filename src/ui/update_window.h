// "Corvane Live Update": shown when the version check finds another version; its buttons
// open the download address in the web browser or hide the window.
#pragma once

#include <QWidget>
#include <functional>

class QLabel;

namespace corvane {

class UpdateWindow : public QWidget {
  Q_OBJECT

 public:
  // `open_download` opens the download address (the web browser).
  UpdateWindow(const QString& download_address, std::function<void()> open_download, QWidget* parent = nullptr);

  // The check's reply, all lines; shows the window or brings it to the front.
  void ShowReply(const QString& reply);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* your_version_;
  QLabel* newer_version_;
  QLabel* address_;
  std::function<void()> open_download_;
};

}  // namespace corvane
