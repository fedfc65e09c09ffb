// The window's side of the model: a subscriber that takes each announcement on whatever
// thread makes it, queues it without waiting, and applies it to the widgets on the window's
// thread. Widgets are found by their component names.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

#include "model/model.h"

class QWidget;

namespace corvane {

// A list item's data under this role: the entry's bytes as the core keeps them.
inline constexpr int kEntryBytesRole = Qt::UserRole;

class ModelView : public QObject {
  Q_OBJECT

 public:
  // What is no state: a message or an error report for a message box, and the version
  // check's reply for the update notice.
  struct Notices {
    std::function<void(const QString& text, bool error)> message_box;
    std::function<void(const QString& reply)> update_notice;
  };

  // Shows the model's state now, then every change, in `root`'s children. Diagnostics are
  // not shown (the program logs them).
  ModelView(Model& model, QWidget* root, Notices notices);
  ~ModelView() override;

  // From any thread: `task` runs on the window's thread, in order with the announcements.
  // The hand-over goes through our own lock, which race checkers see.
  void Post(std::function<void()> task);

  // Applies what is queued now (the window's thread; tests call it to wait for nothing).
  Q_INVOKABLE void Drain();

 private:
  using Work = std::variant<ModelEvent, std::function<void()>>;
  void Queue(Work work);
  void Apply(const ModelEvent& event);
  void ApplySetting(std::size_t index, const QString& shown);
  template <typename T>
  T* Widget(ModelItem item) const;

  // A setting changed while the operator types in its control shows when the focus leaves.
  void ApplyPendingSetting(QWidget* control);

  QWidget* root_;
  Notices notices_;
  std::map<QWidget*, QString> pending_settings_;
  std::mutex mutex_;  // guards queue_
  std::vector<Work> queue_;
  Model::Subscription subscription_;  // last: it calls Queue until it ends
};

}  // namespace corvane
