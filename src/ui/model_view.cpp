#include "ui/model_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QWidget>

#include "platform/code_page.h"
#include "records/settings_keys.h"
#include "ui/led_display.h"
#include "ui/text_codec.h"
#include "ui/window_names.h"

namespace corvane {

ModelView::ModelView(Model& model, QWidget* root, Notices notices) : root_(root), notices_(std::move(notices)) {
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) { ApplyPendingSetting(old); });
  ModelSnapshot start;
  subscription_ = model.Subscribe([this](const ModelEvent& event) { Queue(event); }, &start);
  // The state the window starts from, as the events that would make it.
  for (const auto& [item, lines] : start.lists) {
    Apply({ModelEvent::Type::kListReplaced, item, 0, 0, 0, {}, lines.ToVector()});
  }
  for (const auto& [item, value] : start.counters)
    Apply({ModelEvent::Type::kCounterChanged, item, 0, 0, value, {}, {}});
  for (const auto& [item, text] : start.texts) Apply({ModelEvent::Type::kTextChanged, item, 0, 0, 0, text, {}});
  for (const auto& [item, lines] : start.views) {
    Apply({ModelEvent::Type::kViewReplaced, item, 0, 0, 0, lines.Text(), {}});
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
  // One wake-up per batch; the queue itself carries the events, under our own lock.
  if (first) QMetaObject::invokeMethod(this, "Drain", Qt::QueuedConnection);
}

void ModelView::Drain() {
  std::vector<Work> work;
  {
    std::lock_guard lock(mutex_);
    work.swap(queue_);
  }
  for (Work& item : work) {
    if (auto* event = std::get_if<ModelEvent>(&item)) {
      Apply(*event);
    } else {
      std::get<std::function<void()>>(item)();
    }
  }
}

namespace {
// The entry's own bytes ride along: not every byte of the code page has a character.
QListWidgetItem* ListItem(const std::string& text) {
  auto* item = new QListWidgetItem(FromCp1252(text));
  item->setData(kEntryBytesRole, QByteArray::fromStdString(text));
  return item;
}
}  // namespace

template <typename T>
T* ModelView::Widget(ModelItem item) const {
  return root_->findChild<T*>(QString::fromLatin1(NameOf(item).data(), static_cast<int>(NameOf(item).size())));
}

void ModelView::Apply(const ModelEvent& e) {
  using T = ModelEvent::Type;
  switch (e.type) {
    case T::kListInserted:
    case T::kListDeleted:
    case T::kListMoved:
    case T::kListCleared:
    case T::kListReplaced: {
      auto* list = Widget<QListWidget>(e.item);
      if (!list) return;
      if (e.type == T::kListInserted) list->insertItem(static_cast<int>(e.index), ListItem(e.text));
      if (e.type == T::kListDeleted) delete list->takeItem(static_cast<int>(e.index));
      if (e.type == T::kListMoved) list->insertItem(static_cast<int>(e.to), list->takeItem(static_cast<int>(e.index)));
      if (e.type == T::kListCleared) list->clear();
      if (e.type == T::kListReplaced) {
        list->clear();
        for (const auto& line : e.lines) list->addItem(ListItem(line));
      }
      return;
    }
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
      if (e.type == T::kViewReplaced) {
        QString text = FromCp1252(e.text);
        text.replace("\r\n", "\n");
        if (text.endsWith('\n')) text.chop(1);
        view->setPlainText(text);
      } else {
        view->appendPlainText(FromCp1252(e.text));
        // Every exchanger protocol line also goes below the test message's text.
        if (e.item == ModelItem::kExchangerProtocolView) {
          if (auto* message = root_->findChild<QPlainTextEdit*>("EmailMessageText")) {
            message->appendPlainText(FromCp1252(e.text));
          }
        }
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
