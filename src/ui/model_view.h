// The window's side of the model: a subscriber that takes each announcement on whatever
// thread makes it, queues it without waiting, and applies it to the widgets on the window's
// thread. Widgets are found by their component names.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "model/model.h"

class QWidget;

namespace corvane {

class DisplayListModel;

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

  // Applies all that is queued now (the window's thread; tests call it to wait for nothing).
  void Drain();

  // How long one event-loop turn applies announcements before the window paints and takes
  // input again; the rest follows in the next turns.
  static constexpr std::chrono::milliseconds kTurnBudget{20};

 private:
  using Work = std::variant<ModelEvent, std::function<void()>>;
  void Queue(Work work);
  // One turn's share of the queue; the next turn is asked for while some is left.
  Q_INVOKABLE void DrainTurn();
  // Applies the backlog, within `budget` when given; true when some is left.
  bool ApplyBacklog(std::optional<std::chrono::milliseconds> budget);
  // The next events of the backlog, up to a task or `limit`: of the counters, texts and
  // buttons among them only each one's last state is shown.
  void ApplyEvents(std::size_t limit);
  void CommitLists();
  void Apply(const ModelEvent& event);
  void ApplyList(const ModelEvent& event);
  void ApplySetting(std::size_t index, const QString& shown);
  template <typename T>
  T* Widget(ModelItem item);
  DisplayListModel* ListModel(ModelItem item);

  // A setting changed while the operator types in its control shows when the focus leaves.
  void ApplyPendingSetting(QWidget* control);

  QWidget* root_;
  Notices notices_;
  std::map<QWidget*, QString> pending_settings_;
  std::mutex mutex_;  // guards queue_
  std::vector<Work> queue_;
  // The window's thread only: what was taken from queue_ and is not yet applied, the lists
  // changed since their last commit, and the widgets found by name so far.
  std::deque<Work> backlog_;
  std::vector<DisplayListModel*> touched_;
  std::array<QPointer<QObject>, kModelItemCount> widgets_;
  Model::Subscription subscription_;  // last: it calls Queue until it ends
};

}  // namespace corvane
