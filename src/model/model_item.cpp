#include "model/model_item.h"

#include <array>

namespace corvane {

ItemKind KindOf(ModelItem item) {
  if (item <= ModelItem::ListBox4) return ItemKind::kList;
  if (item <= ModelItem::RecipientLookupCounter) return ItemKind::kCounter;
  if (item <= ModelItem::OpenRelayWarning) return ItemKind::kText;
  if (item <= ModelItem::Memo2) return ItemKind::kView;
  return ItemKind::kButton;
}

std::string_view NameOf(ModelItem item) {
  static constexpr std::array<std::string_view, kModelItemCount> kNames = {
      "Grey_liste", "spamIPlist", "goodiplist", "Spamverlaufliste", "ListBox2", "ListBox3", "ListBox4",
      "LEDDisplay1", "LEDDisplay2", "LEDDisplay3", "LEDDisplay4", "LEDDisplay5", "LEDDisplay6", "LEDDisplay7",
      "LEDDisplay8", "LEDDisplay9", "RecipientLookupCounter", "StatusBar0", "StatusBar1", "StatusBar2",
      "StatusBar3", "StatusBar4", "StatusBar5", "StatusBar6", "Label2", "Label3", "Label5", "Label8", "Label9",
      "RecipientLookupStatus", "OpenRelayWarning", "Memo1", "Memo2",
      "btnServerOn", "btnServerOff",
  };
  return kNames[static_cast<std::size_t>(item)];
}

}  // namespace corvane
