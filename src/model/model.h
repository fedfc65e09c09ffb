// The model a front end shows: every list, counter, status line, label, text view, server
// button and setting the core owns. The parts publish each change here inside their own
// serialized unit; the model keeps the state the changes add up to and hands every change
// to every observer, in one order. An observer attached late starts from a snapshot taken
// at the same moment it is attached, so it misses nothing and sees nothing twice.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "model/chunked_sequence.h"
#include "model/model_event.h"
#include "model/view_lines.h"

namespace corvane {

// A list's lines as the model keeps them: a grey list of a million keys changes in its
// middle at every new key.
using ModelLines = ChunkedSequence<std::string>;

struct ModelSnapshot {
  std::map<ModelItem, ModelLines> lists;
  std::map<ModelItem, long> counters;
  std::map<ModelItem, std::string> texts;  // status lines and labels
  std::map<ModelItem, ViewLines> views;    // text views
  std::map<ModelItem, bool> buttons;       // enabled or not
  std::map<std::size_t, std::string> settings;

  // The state after one more change.
  void Apply(const ModelEvent& event);
  bool operator==(const ModelSnapshot&) const = default;
};

class Model {
 public:
  // Called on the publishing thread with the model's lock held: it must hand the event on
  // without waiting (the window queues it to its own thread) and never call the model.
  using Observer = std::function<void(const ModelEvent&)>;

  // Ends the subscription when it goes (or when Reset). Never from inside an observer.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Model* model, std::uint64_t id) : model_(model), id_(id) {}
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { Reset(); }
    void Reset();

   private:
    Model* model_ = nullptr;
    std::uint64_t id_ = 0;
  };

  Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Attaches the observer; `start`, when given, receives the state it starts from.
  [[nodiscard]] Subscription Subscribe(Observer observer, ModelSnapshot* start = nullptr);
  ModelSnapshot Snapshot() const;

  void Publish(const ModelEvent& event);

  // Shorthands for the parts.
  void ListInserted(ModelItem list, std::size_t index, const std::string& line);
  void ListDeleted(ModelItem list, std::size_t index);
  void ListMoved(ModelItem list, std::size_t from, std::size_t to);
  void ListCleared(ModelItem list);
  void ListReplaced(ModelItem list, const std::vector<std::string>& lines);
  void CounterChanged(ModelItem counter, long value);
  void TextChanged(ModelItem text, const std::string& value);
  // A view keeps its last lines, each cut to a bound (view_lines.h); the events carry what
  // it keeps, and in their value how many lines it keeps.
  void ViewReplaced(ModelItem view, const std::string& text);
  void ViewReplaced(ModelItem view, const ViewLines& lines);  // made with ViewLineLimit()
  void ViewAppended(ModelItem view, const std::string& line);
  // How many lines each view keeps; a new limit cuts the views at once (the newest stay).
  std::size_t ViewLineLimit() const { return view_lines_.load(); }
  void SetViewLineLimit(std::size_t lines);
  void ButtonChanged(ModelItem button, bool enabled);
  void SettingChanged(std::size_t setting, const std::string& shown);
  // Notices: a message box; the standard error report of a failure's text (the full-stop
  // rule applied here); a diagnostic line. Never waited for.
  void Message(const std::string& text);
  void ErrorReport(const std::string& failure);
  void Diagnostic(const std::string& line);
  void UpdateNotice(const std::string& reply);

 private:
  void Unsubscribe(std::uint64_t id);

  mutable std::mutex mutex_;  // guards state_, observers_ and next_id_; one change at a time
  ModelSnapshot state_;
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t next_id_ = 1;
  std::atomic<std::size_t> view_lines_{kDefaultViewLines};  // changed under mutex_
};

}  // namespace corvane
