#include "ui/model_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QWidget>
#include <algorithm>

#include "platform/code_page.h"
#include "records/settings_keys.h"
#include "ui/display_list_model.h"
#include "ui/led_display.h"
#include "ui/text_codec.h"
#include "ui/window_names.h"

namespace corvane {

ModelView::ModelView(Model& model, QWidget* root, Notices notices) : root_(root), notices_(std::move(notices)) {
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) { ApplyPendingSetting(old); });
  ModelSnapshot start;
  subscription_ = model.Subscribe([this](const ModelEvent& event) { Queue(event); }, &start);
  // The state the window starts from, as the events that would make it.
  for (auto& [item, lines] : start.lists) {
    if (auto* list = ListModel(item)) list->Replace(std::move(lines));
  }
  CommitLists();
  for (const auto& [item, value] : start.counters)
    Apply({ModelEvent::Type::kCounterChanged, item, 0, 0, value, {}, {}});
  for (const auto& [item, text] : start.texts) Apply({ModelEvent::Type::kTextChanged, item, 0, 0, 0, text, {}});
  for (const auto& [item, lines] : start.views) {
    Apply({ModelEvent::Type::kViewReplaced, item, 0, 0, static_cast<long>(lines.Limit()), lines.Text(), {}});
  }
  for (const auto& [item, on] : start.buttons)
    Apply({ModelEvent::Type::kButtonChanged, item, 0, 0, on ? 1 : 0, {}, {}});
  for (const auto& [index, text] : start.settings) ApplySetting(index, FromCp1252(text));
}

ModelView::~ModelView() { subscription_.Reset(); }

void ModelView::Post(std::function<void()> task) { Queue(std::move(task)); }

void ModelView::Queue(Work work) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = queue_.empty();
    queue_.push_back(std::move(work));
  }
  // One wake-up per batch; the queue itself carries the events, under our own lock. The
  // wake-up names the method, so no object built here crosses to the window's thread
  // outside that lock.
  if (first) QMetaObject::invokeMethod(this, "DrainTurn", Qt::QueuedConnection);
}

void ModelView::Drain() {
  while (ApplyBacklog(std::nullopt)) {
  }
}

void ModelView::DrainTurn() {
  // Called again from the next turn, after the window has painted and taken its input.
  if (ApplyBacklog(kTurnBudget)) QMetaObject::invokeMethod(this, "DrainTurn", Qt::QueuedConnection);
}

bool ModelView::ApplyBacklog(std::optional<std::chrono::milliseconds> budget) {
  {
    std::lock_guard lock(mutex_);
    for (Work& work : queue_) backlog_.push_back(std::move(work));
    queue_.clear();
  }
  // The clock is asked once per slice of events, not for each one.
  constexpr std::size_t kSlice = 256;
  const auto end = std::chrono::steady_clock::now() + budget.value_or(std::chrono::milliseconds(0));
  while (!backlog_.empty()) {
    if (auto* task = std::get_if<std::function<void()>>(&backlog_.front())) {
      // A task sees every change announced before it.
      CommitLists();
      std::function<void()> run = std::move(*task);
      backlog_.pop_front();
      run();
    } else {
      ApplyEvents(kSlice);
    }
    if (budget && std::chrono::steady_clock::now() >= end) break;
  }
  CommitLists();
  return !backlog_.empty();
}

void ModelView::ApplyEvents(std::size_t limit) {
  using T = ModelEvent::Type;
  std::size_t count = 0;
  while (count < limit && count < backlog_.size() && std::holds_alternative<ModelEvent>(backlog_[count])) ++count;
  // A state that a later event of the same slice replaces is never shown.
  std::map<std::pair<T, ModelItem>, std::size_t> last;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& e = std::get<ModelEvent>(backlog_[i]);
    if (e.type == T::kCounterChanged || e.type == T::kTextChanged || e.type == T::kButtonChanged)
      last[{e.type, e.item}] = i;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto& e = std::get<ModelEvent>(backlog_[i]);
    auto later = last.find({e.type, e.item});
    if (later == last.end() || later->second == i) Apply(e);
  }
  backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<std::ptrdiff_t>(count));
}

void ModelView::CommitLists() {
  for (DisplayListModel* list : touched_) list->Commit();
  touched_.clear();
}

template <typename T>
T* ModelView::Widget(ModelItem item) {
  // Looked up once: a search of the window's tree for every announcement of a busy list
  // would cost more than the change itself.
  QPointer<QObject>& found = widgets_[static_cast<std::size_t>(item)];
  if (found.isNull()) {
    found = root_->findChild<QObject*>(QString::fromLatin1(NameOf(item).data(), static_cast<int>(NameOf(item).size())));
  }
  return qobject_cast<T*>(found.data());
}

DisplayListModel* ModelView::ListModel(ModelItem item) {
  auto* view = Widget<QListView>(item);
  return view != nullptr ? qobject_cast<DisplayListModel*>(view->model()) : nullptr;
}

void ModelView::ApplyList(const ModelEvent& e) {
  using T = ModelEvent::Type;
  DisplayListModel* list = ListModel(e.item);
  if (list == nullptr) return;
  if (e.type == T::kListInserted) list->Insert(e.index, e.text);
  if (e.type == T::kListDeleted) list->Delete(e.index);
  if (e.type == T::kListMoved) list->Move(e.index, e.to);
  if (e.type == T::kListCleared) list->Replace({});
  if (e.type == T::kListReplaced) list->Replace(ModelLines(e.lines));
  if (std::find(touched_.begin(), touched_.end(), list) == touched_.end()) touched_.push_back(list);
}

void ModelView::Apply(const ModelEvent& e) {
  using T = ModelEvent::Type;
  switch (e.type) {
    case T::kListInserted:
    case T::kListDeleted:
    case T::kListMoved:
    case T::kListCleared:
    case T::kListReplaced: ApplyList(e); return;
    case T::kCounterChanged:
      if (auto* display = Widget<QLCDNumber>(e.item)) ShowCount(display, e.value);
      return;
    case T::kTextChanged:
      if (auto* bar = Widget<QStatusBar>(e.item)) bar->showMessage(FromCp1252(e.text));
      if (auto* label = Widget<QLabel>(e.item)) label->setText(FromCp1252(e.text));
      return;
    case T::kViewReplaced:
    case T::kViewAppended: {
      auto* view = Widget<QPlainTextEdit>(e.item);
      if (!view) return;
      // The view keeps the lines the model keeps: the newest, as many as the setting says.
      if (view->maximumBlockCount() != static_cast<int>(e.value)) view->setMaximumBlockCount(static_cast<int>(e.value));
      if (e.type == T::kViewReplaced) {
        QString text = FromCp1252(e.text);
        text.replace("\r\n", "\n");
        if (text.endsWith('\n')) text.chop(1);
        view->setPlainText(text);
      } else {
        view->appendPlainText(FromCp1252(e.text));
      }
      view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
      return;
    }
    case T::kButtonChanged:
      if (auto* control = Widget<QWidget>(e.item)) control->setEnabled(e.value != 0);
      return;
    case T::kSettingChanged: ApplySetting(e.index, FromCp1252(e.text)); return;
    case T::kMessage:
    case T::kErrorReport:
      if (notices_.message_box) notices_.message_box(FromCp1252(e.text), e.type == T::kErrorReport);
      return;
    case T::kUpdateNotice:
      if (notices_.update_notice) notices_.update_notice(FromCp1252(e.text));
      return;
    case T::kDiagnostic: return;
  }
}

void ModelView::ApplySetting(std::size_t index, const QString& shown) {
  std::optional<std::string_view> name = ControlOf(static_cast<Setting>(index));
  if (!name) return;  // no control (the SMTP AUTH pair)
  QWidget* control = root_->findChild<QWidget*>(QString::fromLatin1(name->data(), static_cast<int>(name->size())));
  if (control == nullptr) return;
  // A control the operator is typing in is the setting's source: an echo of an earlier
  // keystroke must not undo a later one. The newest value shows when the focus leaves.
  if (control->hasFocus()) {
    pending_settings_[control] = shown;
    return;
  }
  pending_settings_.erase(control);
  const QSignalBlocker quiet(control);  // a state set from the model saves nothing
  if (auto* box = qobject_cast<QCheckBox*>(control)) box->setChecked(shown == "1");
  if (auto* edit = qobject_cast<QLineEdit*>(control); edit && edit->text() != shown) edit->setText(shown);
  if (auto* spin = qobject_cast<QSpinBox*>(control)) spin->setValue(shown.toInt());
}

void ModelView::ApplyPendingSetting(QWidget* control) {
  // The focus may have left a spin field's inner edit: the setting's control is its parent.
  for (QWidget* w = control; w != nullptr; w = w->parentWidget()) {
    auto pending = pending_settings_.find(w);
    if (pending == pending_settings_.end()) continue;
    QString shown = pending->second;
    pending_settings_.erase(pending);
    const QSignalBlocker quiet(w);
    if (auto* edit = qobject_cast<QLineEdit*>(w); edit && edit->text() != shown) edit->setText(shown);
    if (auto* spin = qobject_cast<QSpinBox*>(w)) spin->setValue(shown.toInt());
    if (auto* box = qobject_cast<QCheckBox*>(w)) box->setChecked(shown == "1");
    return;
  }
}

}  // namespace corvane
