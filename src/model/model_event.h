// One change of the model, as a value: what a front end needs to show it, nothing more.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/model_item.h"

namespace corvane {

struct ModelEvent {
  enum class Type {
    kListInserted,  // `line` at `index`
    kListDeleted,   // the line at `index`
    kListMoved,     // the line at `index` to `to`
    kListCleared,
    kListReplaced,    // every line at once: `lines`
    kCounterChanged,  // `value`
    kTextChanged,     // `text` (a status line or label)
    kViewReplaced,    // a text view's whole `text`
    kViewAppended,    // one more line `text` at the end of a text view
    kButtonChanged,   // `value` 1 for enabled, 0 for disabled
    kSettingChanged,  // the setting numbered `index` now shows `text` (a password masked)
    // Notices, which are no state: a snapshot does not hold them.
    kMessage,       // a message box for the operator with `text`
    kErrorReport,   // the standard error report: a message box with the failure's `text`
    kDiagnostic,    // a line for the administrator (standard error)
    kUpdateNotice,  // the version check found another version: its reply `text`
  };

  Type type;
  ModelItem item = kNoItem;  // none for a setting
  std::size_t index = 0;
  std::size_t to = 0;
  long value = 0;
  std::string text;
  std::vector<std::string> lines;
};

// The failure's text with a full stop added, unless it already ends in a character whose
// code is not above that of the full stop: the standard error report's text.
std::string StandardErrorText(const std::string& text);

}  // namespace corvane
