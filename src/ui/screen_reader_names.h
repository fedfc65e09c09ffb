// What a screen reader says for the controls that no label of their own names.
#pragma once

class QWidget;

namespace corvane {

// Names the entry fields, text views and lists of the main window's `pages` that have no
// label, and gives every list its hint as its description (a list's tooltip is not read out).
void NameForScreenReaders(QWidget& pages);

}  // namespace corvane
