#include "ui/screen_reader_names.h"

#include <QListView>
#include <QWidget>

namespace corvane {

namespace {

struct SpokenName {
  const char* control;
  const char* name;
  const char* description;  // nullptr: the hint, as the tooltip shows it
};

// Each name says what the control holds, never only where it stands: a page's or group's
// title would name every control on it alike.
constexpr SpokenName kSpokenNames[] = {
    {"Grey_liste", "Grey List", nullptr},
    {"goodiplist", "Good IP List", nullptr},
    {"spamIPlist", "Spam IP List", nullptr},
    {"Spamverlaufliste", "Spam Attack List", nullptr},
    {"Edit7", "Word", nullptr},
    {"ListBox3", "Blocked Word List", nullptr},
    {"Edit1", "Email Address", nullptr},
    {"ListBox2", "Blocked Email Address List", nullptr},
    {"Edit8", "IP Address", nullptr},
    {"ListBox4", "Blocked IP List", nullptr},
    {"Memo1", "Server Protocol List", nullptr},
    {"Memo2", "Exchanger Protocol List", nullptr},
    {"EmailMessageText", "Message Text", nullptr},
    {"ClearTime", nullptr, "hours"},
    {"CheckBox10", "Automaticly check for newer Versions at Programmstart", nullptr},
    {"ePort", "Exchanger Port", nullptr},  // shares its row with "Deliver at once"
};

}  // namespace

void NameForScreenReaders(QWidget& pages) {
  for (const SpokenName& spoken : kSpokenNames) {
    auto* control = pages.findChild<QWidget*>(spoken.control);
    if (control == nullptr) continue;
    if (spoken.name != nullptr) control->setAccessibleName(spoken.name);
    if (spoken.description != nullptr) control->setAccessibleDescription(spoken.description);
  }
  for (QListView* list : pages.findChildren<QListView*>()) {
    if (list->accessibleDescription().isEmpty()) list->setAccessibleDescription(list->toolTip());
  }
}

}  // namespace corvane
