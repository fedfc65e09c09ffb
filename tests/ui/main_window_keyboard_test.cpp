// The window for an operator at the keyboard and for a screen reader: the focus leaves every
// field by Tab, Ctrl+X cuts in a text field and exits elsewhere, a key that lands in a field
// after closing a message box saves nothing, and every control a screen reader stops at says
// what it is.
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <map>
#include <set>

#include "window_fixture.h"

namespace corvane {
namespace {

using testing::Key;
using testing::WindowTest;

class KeyboardTest : public WindowTest {
 protected:
  // The window running, active, with `widget` on its page and holding the focus, as an
  // operator who clicked into it.
  void Focus(QWidget* widget) {
    Reveal(widget);
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&*window_));
    widget->setFocus(Qt::MouseFocusReason);
    QWidget* typed_into = widget->focusProxy() != nullptr ? widget->focusProxy() : widget;  // a spin's own edit
    ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == typed_into; }));
  }
};

TEST_F(KeyboardTest, TabLeavesTheTestMessageBodyAndTypesNoTab) {
  StartUp();
  auto* body = Find<QPlainTextEdit>("EmailMessageText");
  Focus(body);
  QTest::keyClicks(body, "Hello");
  QTest::keyClick(body, Qt::Key_Tab);
  EXPECT_EQ(body->toPlainText(), "Hello");
  EXPECT_NE(QApplication::focusWidget(), body) << "Tab did not leave the body";
  body->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(body, Qt::Key_Backtab);
  EXPECT_NE(QApplication::focusWidget(), body) << "Shift+Tab did not leave the body";
}

TEST_F(KeyboardTest, CtrlXCutsInAFocusedTextFieldAndExitsOnlyElsewhere) {
  StartUp();
  Find<QPlainTextEdit>("Memo1")->setPlainText("a protocol line");
  Find<QPlainTextEdit>("EmailMessageText")->setPlainText("a body line");
  struct Row {
    const char* name;
    const char* text_after;  // nullptr: the control has no text to check
    const char* setting;     // the key that saves what is left, if any
  };
  const Row rows[] = {
      {"eHost", "", "Host"},                  // a settings field: the cut is saved as typing would be
      {"Edit2", "", "Proxy Port"},            // the proxy port, whose save applies the proxy
      {"Edit5", "", nullptr},                 // a field that is no setting
      {"EmailMessageText", "", nullptr},      // the test message's body
      {"Memo1", "a protocol line", nullptr},  // a read-only view: nothing to cut, still no exit
      {"ClearTime", nullptr, nullptr},        // the spin field
  };
  QSignalSpy exits(Find<QAction>("Exit1"), &QAction::triggered);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QWidget* widget = Find(row.name);
    Focus(widget);
    QString before;
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) before = edit->text();
    if (auto* view = qobject_cast<QPlainTextEdit*>(widget)) before = view->toPlainText();
    QApplication::clipboard()->clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);  // select all
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::ControlModifier);
    Settle();
    EXPECT_EQ(exits.count(), 0) << "Ctrl+X in a text field ran Exit";
    EXPECT_TRUE(window_->isEnabled());
    EXPECT_TRUE(server_->control().ServerRunning());
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      EXPECT_EQ(edit->text(), row.text_after);
    }
    if (auto* view = qobject_cast<QPlainTextEdit*>(widget)) {
      EXPECT_EQ(view->toPlainText(), row.text_after);
      if (!view->isReadOnly()) {
        EXPECT_EQ(QApplication::clipboard()->text(), before);
      }
    }
    if (row.setting != nullptr) {
      EXPECT_EQ(QApplication::clipboard()->text(), before);
      EXPECT_EQ(Key(File("config.txt"), row.setting), row.text_after) << "the cut was not saved";
    }
  }
  EXPECT_EQ(ShownMessageBox(), nullptr);  // an empty proxy port is no error

  // No text field has the focus: Ctrl+X is Exit, as the File menu says.
  QWidget* box = Find("Greylisting");
  Focus(box);
  QTest::keyClick(box, Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(exits.count(), 1);
}

TEST_F(KeyboardTest, AProxyPortThatIsNoNumberIsReportedOnceWhenItsBoxIsClosedByKey) {
  StartUp();
  auto* port = Find<QLineEdit>("Edit2");
  Focus(port);
  port->clear();
  QTest::keyClicks(port, "8a");
  QMessageBox* box = nullptr;
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    SCOPED_TRACE(key == Qt::Key_Return ? "Enter" : "Escape");
    ASSERT_TRUE(WaitFor([&] { return (box = ShownMessageBox()) != nullptr; }));
    // The press closes the box; the release lands where the focus went back: the field.
    QTest::keyPress(box, key);
    ASSERT_TRUE(WaitFor([&] { return ShownMessageBox() == nullptr; }));
    QTest::keyRelease(port, key);
    Settle();
    QTest::qWait(100);
    EXPECT_EQ(ShownMessageBox(), nullptr) << "the release in the field raised the box again";
    // The next key that changes the field is saved and reported again.
    QTest::keyClick(port, Qt::Key_B);
  }
  Settle();
  EXPECT_EQ(Key(File("config.txt"), "Proxy Port"), "8abb");
  EXPECT_EQ(port->text(), "8abb");
  EXPECT_NE(TakeMessage(), "");  // the last change was reported too
}

// Every control a screen reader stops at and that takes input.
bool TakesInput(QWidget* widget) {
  if (qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) != nullptr) return false;  // the spin's own edit
  return qobject_cast<QLineEdit*>(widget) != nullptr || qobject_cast<QPlainTextEdit*>(widget) != nullptr ||
         qobject_cast<QAbstractSpinBox*>(widget) != nullptr || qobject_cast<QCheckBox*>(widget) != nullptr ||
         qobject_cast<QListView*>(widget) != nullptr;
}

// The tab page that holds `widget` (its innermost), or null.
QWidget* PageOf(QWidget* widget) {
  for (QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget()) {
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    if (stack != nullptr && qobject_cast<QTabWidget*>(stack->parentWidget()) != nullptr) return w;
  }
  return nullptr;
}

TEST_F(WindowTest, AScreenReaderHearsANameForEveryControlThatTakesInput) {
  StartUp();
  // The titles of pages and groups: a control named only by one of these is named by where
  // it stands, not by what it is.
  std::set<QString> places;
  for (auto* tabs : window_->findChildren<QTabWidget*>()) {
    for (int i = 0; i < tabs->count(); ++i) places.insert(tabs->tabText(i));
  }
  for (auto* group : window_->findChildren<QGroupBox*>()) places.insert(group->title());

  std::map<QString, std::vector<std::string>> by_place_name;
  std::map<std::pair<QWidget*, QString>, std::string> on_page;
  for (QWidget* widget : window_->findChildren<QWidget*>()) {
    // The main window's own controls: the help, about and update windows are windows of their own.
    if (widget->window() != &*window_ || widget->isHidden() || !TakesInput(widget)) continue;
    const std::string name = widget->objectName().toStdString();
    SCOPED_TRACE(name);
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(access, nullptr);
    const QString heard = access->text(QAccessible::Name).trimmed();
    EXPECT_FALSE(heard.isEmpty()) << name << " has no name";
    if (heard.isEmpty()) continue;
    if (places.count(heard) != 0) by_place_name[heard].push_back(name);
    auto [other, fresh] = on_page.try_emplace({PageOf(widget), heard}, name);
    EXPECT_TRUE(fresh) << name << " and " << other->second << " on one page are both \"" << heard.toStdString() << "\"";
    if (qobject_cast<QListView*>(widget) != nullptr) {
      EXPECT_FALSE(access->text(QAccessible::Description).isEmpty()) << name << ", a list, has no description";
    }
  }
  for (const auto& [place, names] : by_place_name) {
    EXPECT_EQ(names.size(), 1u) << names.size() << " controls are named \"" << place.toStdString()
                                << "\", the name of a page or group";
  }

  // A field with a label is named by it, so the two never part.
  const std::pair<const char*, const char*> labelled[] = {
      {"efrom", "From:"}, {"eTo", "To:"},          {"eSubject", "Subject:"},
      {"edate", "Date"},  {"EdDNS", "DNS Server"}, {"ClearTime", "Clear Time"},
  };
  for (const auto& [name, label] : labelled) {
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Find(name))->text(QAccessible::Name), label) << name;
  }
}

}  // namespace
}  // namespace corvane
