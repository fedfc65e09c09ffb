/*
 * Turns each change into an event, applies it to the kept state and calls the observers, all under
 * one mutex. The shorthand methods only fill in the event; Publish does the work, except that a
 * new view limit is applied and announced under a single lock. Subscribing copies the state and
 * registers the observer under that same mutex, which is why no event falls between the two. A
 * Subscription holds a plain pointer to the model, so the model must outlive it.
 */
#include "model/model.h"

#include <algorithm>

namespace corvane {

void ModelSnapshot::Apply(const ModelEvent& e) {
  using T = ModelEvent::Type;
  switch (e.type) {
    case T::kListInserted: {
      auto& lines = lists[e.item];
      // An index past the end is taken as the end; deletes and moves out of range change nothing.
      lines.insert(std::min(e.index, lines.size()), e.text);
      break;
    }
    case T::kListDeleted: {
      auto& lines = lists[e.item];
      if (e.index < lines.size()) lines.erase(e.index);
      break;
    }
    case T::kListMoved: {
      auto& lines = lists[e.item];
      if (e.index < lines.size() && e.to < lines.size()) {
        std::string line = lines[e.index];
        lines.erase(e.index);
        lines.insert(e.to, std::move(line));
      }
      break;
    }
    case T::kListCleared: lists[e.item].clear(); break;
    case T::kListReplaced: lists[e.item].assign(e.lines); break;
    case T::kCounterChanged: counters[e.item] = e.value; break;
    case T::kTextChanged: texts[e.item] = e.text; break;
    // For views `value` is the line limit, so the state is cut by the limit the event was made
    // with.
    case T::kViewReplaced: views[e.item].Replace(e.text, static_cast<std::size_t>(e.value)); break;
    case T::kViewAppended: views[e.item].Append(e.text, static_cast<std::size_t>(e.value)); break;
    case T::kButtonChanged: buttons[e.item] = e.value != 0; break;
    case T::kSettingChanged: settings[e.index] = e.text; break;
    // Notices leave the state alone, yet Publish still hands them to the observers.
    case T::kMessage:
    case T::kErrorReport:
    case T::kDiagnostic:
    case T::kUpdateNotice: break;
  }
}

Model::Model() {
  for (int i = 0; i < kModelItemCount; ++i) {
    auto item = static_cast<ModelItem>(i);
    switch (KindOf(item)) {
      // Naming the key is enough to create an empty entry, so a first snapshot already holds every
      // item. Settings get theirs at their first change.
      case ItemKind::kList: state_.lists[item]; break;
      case ItemKind::kCounter: state_.counters[item] = 0; break;
      case ItemKind::kText: state_.texts[item]; break;
      case ItemKind::kView: state_.views[item]; break;
      case ItemKind::kButton:
        // The server buttons are enabled before the start-up; the pages wait for its end.
        state_.buttons[item] = item != ModelItem::kOperatorPages;
        break;
    }
  }
}

Model::Subscription::Subscription(Subscription&& other) noexcept : model_(other.model_), id_(other.id_) {
  // The emptied source no longer unsubscribes when it is destroyed; otherwise the moved
  // subscription would end with it.
  other.model_ = nullptr;
}

Model::Subscription& Model::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Ends the subscription held so far before taking the other. Without the self-check this would
    // drop the very one being assigned.
    Reset();
    model_ = other.model_;
    id_ = other.id_;
    other.model_ = nullptr;
  }
  return *this;
}

void Model::Subscription::Reset() {
  if (model_ != nullptr) model_->Unsubscribe(id_);
  model_ = nullptr;
}

Model::Subscription Model::Subscribe(Observer observer, ModelSnapshot* start) {
  std::lock_guard lock(mutex_);
  if (start != nullptr) *start = state_;
  std::uint64_t id = next_id_++;
  observers_.emplace(id, std::move(observer));
  return Subscription(this, id);
}

void Model::Unsubscribe(std::uint64_t id) {
  // Waits for a publish in progress, so once this returns the observer is not called again. From
  // inside an observer the same thread would lock the mutex twice.
  std::lock_guard lock(mutex_);
  observers_.erase(id);
}

ModelSnapshot Model::Snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void Model::Publish(const ModelEvent& event) {
  std::lock_guard lock(mutex_);
  state_.Apply(event);
  // Ids only grow and the map is ordered by them, so observers are called in the order they
  // subscribed, after the state has changed.
  for (auto& [id, observer] : observers_) observer(event);
}

void Model::ListInserted(ModelItem list, std::size_t index, const std::string& line) {
  Publish({ModelEvent::Type::kListInserted, list, index, 0, 0, line, {}});
}
void Model::ListDeleted(ModelItem list, std::size_t index) {
  Publish({ModelEvent::Type::kListDeleted, list, index, 0, 0, {}, {}});
}
void Model::ListMoved(ModelItem list, std::size_t from, std::size_t to) {
  Publish({ModelEvent::Type::kListMoved, list, from, to, 0, {}, {}});
}
void Model::ListCleared(ModelItem list) { Publish({ModelEvent::Type::kListCleared, list, 0, 0, 0, {}, {}}); }
void Model::ListReplaced(ModelItem list, const std::vector<std::string>& lines) {
  Publish({ModelEvent::Type::kListReplaced, list, 0, 0, 0, {}, lines});
}
void Model::CounterChanged(ModelItem counter, long value) {
  Publish({ModelEvent::Type::kCounterChanged, counter, 0, 0, value, {}, {}});
}
void Model::TextChanged(ModelItem text, const std::string& value) {
  Publish({ModelEvent::Type::kTextChanged, text, 0, 0, 0, value, {}});
}
void Model::ViewReplaced(ModelItem view, const std::string& text) {
  ViewLines kept;
  // Cuts the text before it is published, so the event carries only the lines that are kept.
  kept.Replace(text, ViewLineLimit());
  ViewReplaced(view, kept);
}
void Model::ViewReplaced(ModelItem view, const ViewLines& lines) {
  Publish({ModelEvent::Type::kViewReplaced, view, 0, 0, static_cast<long>(lines.Limit()), lines.Text(), {}});
}
void Model::ViewAppended(ModelItem view, const std::string& line) {
  // The line is cut here for the observers and again when the state appends it. The second cut
  // changes nothing: 5000 bytes become 4096 plus "...", and cutting those 4099 gives the same
  // text.
  Publish({ModelEvent::Type::kViewAppended, view, 0, 0, static_cast<long>(ViewLineLimit()), ShownLine(line), {}});
}
void Model::SetViewLineLimit(std::size_t lines) {
  lines = std::max<std::size_t>(lines, 1);
  std::lock_guard lock(mutex_);
  // An unchanged limit sends no events. A limit of 0 was raised to 1 above.
  if (view_lines_.exchange(lines) == lines) return;
  // Every view keeps its newest lines within the new limit, and its observers see it.
  for (auto& [item, kept] : state_.views) {
    // The event takes its own copy of the text before Apply rewrites `kept` in place. Publish
    // cannot be used here, as it would lock the mutex already held. Raising the limit brings back
    // no dropped lines.
    const ModelEvent event{ModelEvent::Type::kViewReplaced, item, 0, 0, static_cast<long>(lines), kept.Text(), {}};
    state_.Apply(event);
    for (auto& [id, observer] : observers_) observer(event);
  }
}
void Model::ButtonChanged(ModelItem button, bool enabled) {
  Publish({ModelEvent::Type::kButtonChanged, button, 0, 0, enabled ? 1 : 0, {}, {}});
}
void Model::SettingChanged(std::size_t setting, const std::string& shown) {
  // The setting's number travels in `index`. kNoItem equals a real list's value, so a receiver
  // must look at the type before the item.
  Publish({ModelEvent::Type::kSettingChanged, kNoItem, setting, 0, 0, shown, {}});
}

void Model::Message(const std::string& text) { Publish({ModelEvent::Type::kMessage, {}, 0, 0, 0, text, {}}); }
void Model::ErrorReport(const std::string& failure) {
  Publish({ModelEvent::Type::kErrorReport, {}, 0, 0, 0, StandardErrorText(failure), {}});
}
void Model::Diagnostic(const std::string& line) { Publish({ModelEvent::Type::kDiagnostic, {}, 0, 0, 0, line, {}}); }
void Model::UpdateNotice(const std::string& reply) {
  Publish({ModelEvent::Type::kUpdateNotice, {}, 0, 0, 0, reply, {}});
}

std::string StandardErrorText(const std::string& text) {
  // "Disk full" gets a full stop, "Failed!" stays because '!' (33) is below '.' (46), and an empty
  // text becomes ".". The cast keeps bytes above 127 from counting as negative and so as low.
  if (!text.empty() && static_cast<unsigned char>(text.back()) <= '.') return text;
  return text + ".";
}

}  // namespace corvane
