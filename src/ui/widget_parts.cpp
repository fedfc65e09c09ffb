/*
 * Builds the widgets and layouts of the window's pages. The makers of named controls pass each new
 * widget through Named, which sets its object name and tooltip, and then fix the behaviour their
 * kind shares. No maker gives its widget a parent, so a control belongs to nobody until the caller
 * puts it into a layout that is installed on a widget.
 */
#include "ui/widget_parts.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "ui/display_list_model.h"
#include "ui/one_line_label.h"

namespace corvane {

namespace {
// Gives the pointer back in its own type, so a maker can go on with calls of that class, such as
// setAutoDefault.
template <typename W>
W* Named(W* widget, const QString& name, const QString& hint) {
  widget->setObjectName(name);
  if (!hint.isEmpty()) widget->setToolTip(hint);
  return widget;
}
}  // namespace

QCheckBox* MakeCheckBox(const QString& name, const QString& text, const QString& hint) {
  return Named(new QCheckBox(text), name, hint);
}

QPushButton* MakeButton(const QString& name, const QString& text, const QString& hint) {
  auto* button = Named(new QPushButton(text), name, hint);
  // In a dialog, Enter may press an auto-default button while another control has the focus.
  button->setAutoDefault(false);
  return button;
}

QLineEdit* MakeField(const QString& name, const QString& hint) { return Named(new QLineEdit, name, hint); }

QLabel* MakeRedLabel(const QString& name) {
  QLabel* label = Named(new OneLineLabel, name, {});
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::red);
  label->setPalette(palette);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QListView* MakeDisplayList(const QString& name, const QString& hint) {
  auto* list = Named(new QListView, name, hint);
  // setModel takes no ownership; as the model's parent, the list deletes it.
  list->setModel(new DisplayListModel(list));
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setUniformItemSizes(true);  // a long list lays out without asking every row its size
  return list;
}

QPlainTextEdit* MakeTextView(const QString& name, const QString& hint, bool read_only) {
  auto* view = Named(new QPlainTextEdit, name, hint);
  view->setReadOnly(read_only);
  view->setTabChangesFocus(true);  // a keyboard user must be able to leave it
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return view;
}

QStatusBar* MakeStatusLine(const QString& name) {
  auto* bar = Named(new QStatusBar, name, {});
  bar->setSizeGripEnabled(false);
  return bar;
}

QGroupBox* MakeGroup(const QString& title) { return new QGroupBox(title); }

// Row({a, nullptr, b}) holds a at the left edge and b at the right.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets) {
  auto* row = new QHBoxLayout;
  for (QWidget* widget : widgets) {
    if (widget == nullptr) {
      row->addStretch();
    } else {
      row->addWidget(widget);
    }
  }
  return row;
}

QVBoxLayout* Column(QWidget* parent) {
  // A parent gets the layout installed at once, so it must not have one already.
  auto* column = new QVBoxLayout(parent);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(3);
  return column;
}

}  // namespace corvane
