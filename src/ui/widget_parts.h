// Small makers for the window's controls: each gets its component name, its text and its
// hint (shown as a tooltip), so every page reads as the list of its controls.
#pragma once

#include <QString>
#include <initializer_list>

class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QVBoxLayout;
class QWidget;

namespace corvane {

QCheckBox* MakeCheckBox(const QString& name, const QString& text, const QString& hint = {});
QPushButton* MakeButton(const QString& name, const QString& text, const QString& hint = {});
QLineEdit* MakeField(const QString& name, const QString& hint = {});
// A one-line label in red, empty at start, that the core fills; a text too long for it is
// made smaller, then cut (word wrap makes it a label of several lines).
QLabel* MakeRedLabel(const QString& name);
// A list whose order the core keeps (sorted lists are sorted there): a view on a
// DisplayListModel of its own, one entry selected at a time.
QListView* MakeDisplayList(const QString& name, const QString& hint);
// A text view with both scroll bars; `read_only` for the protocol views.
QPlainTextEdit* MakeTextView(const QString& name, const QString& hint, bool read_only);
QStatusBar* MakeStatusLine(const QString& name);
QGroupBox* MakeGroup(const QString& title);

// A row of widgets (null entries become stretch); the tight vertical layout of a page or group.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets);
QVBoxLayout* Column(QWidget* parent);

}  // namespace corvane
