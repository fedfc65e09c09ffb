// The window elements the core owns, by their component names, and what kind each is.
#pragma once

#include <string_view>

namespace corvane {

enum class ModelItem {
  // display lists
  Grey_liste, spamIPlist, goodiplist, Spamverlaufliste, ListBox2, ListBox3, ListBox4,
  // counter displays
  LEDDisplay1, LEDDisplay2, LEDDisplay3, LEDDisplay4, LEDDisplay5, LEDDisplay6, LEDDisplay7,
  LEDDisplay8, LEDDisplay9, RecipientLookupCounter,
  // status lines, red labels, and the protocol pages' file-name labels
  StatusBar0, StatusBar1, StatusBar2, StatusBar3, StatusBar4, StatusBar5, StatusBar6, Label2,
  Label3, Label5, Label8, Label9, RecipientLookupStatus, OpenRelayWarning,
  // the protocol pages' text views
  Memo1, Memo2,
  // the server buttons, enabled or not
  btnServerOn, btnServerOff,
};

enum class ItemKind { kList, kCounter, kText, kView, kButton };

ItemKind KindOf(ModelItem item);

// The component name, as the window names its widget.
std::string_view NameOf(ModelItem item);

// Every item, in declaration order.
inline constexpr int kModelItemCount = static_cast<int>(ModelItem::btnServerOff) + 1;

}  // namespace corvane
