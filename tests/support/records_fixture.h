// The records every rule and protocol needs, in a fresh folder with a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include "records/name_stamps.h"
#include "records/settings_model.h"
#include "rules/block_list.h"
#include "support/fixed_clock.h"
#include "support/recording_notices.h"
#include "support/temp_folder.h"

namespace corvane::testing {

class RecordsFixture : public ::testing::Test {
 protected:
  Model model_;
  TempFolder dir_;
  FixedClock clock_{MakeLocalTime(2026, 12, 13, 5, 30, 40)};
  TimeFormats formats_{"de_DE.UTF-8"};
  NameStamps stamps_{clock_, formats_, dir_.Folder() + "Protocol/"};
  SettingsModel settings_{dir_.Folder() + "config.txt", SecretBox(dir_.path() / "k")};
  RecordingNotices notices_{model_};
  const std::string t_ = "13.12.2026 05:30:40";
};

}  // namespace corvane::testing
