// The window's side of the model: a subscriber that takes each announcement on whatever
// thread makes it, queues it without waiting, and applies it to the widgets on the window's
// thread. Widgets are found by their component names.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <mutex>
#include <vector>

#include "model/model.h"

class QWidget;

namespace corvane {

class ModelView : public QObject {
  Q_OBJECT

 public:
  struct Notices {
    std::function<void(const QString& text, bool error)> message_box;  // a message or an error report
    std::function<void(const std::string& line)> diagnostic;
  };

  // Shows the model's state now, then every change, in `root`'s children.
  ModelView(Model& model, QWidget* root, Notices notices);
  ~ModelView() override;

  // Applies what is queued now (the window's thread; tests call it to wait for nothing).
  Q_INVOKABLE void Drain();

 private:
  void Queue(const ModelEvent& event);
  void Apply(const ModelEvent& event);
  void ApplySetting(std::size_t index, const QString& shown);
  template <typename T>
  T* Widget(ModelItem item) const;

  QWidget* root_;
  Notices notices_;
  std::mutex mutex_;  // guards queue_
  std::vector<ModelEvent> queue_;
  Model::Subscription subscription_;  // last: it calls Queue until it ends
};

}  // namespace corvane
