// Which window control shows which setting: the control's component name.
#pragma once

#include <optional>
#include <string_view>

#include "records/settings_keys.h"

namespace corvane {

// Nullopt for the settings without a control (the SMTP AUTH pair).
std::optional<std::string_view> ControlOf(Setting setting);

}  // namespace corvane
