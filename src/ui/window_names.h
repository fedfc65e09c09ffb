// Which window control shows which setting: the control's component name.
#pragma once

#include <optional>
#include <string_view>

#include "records/settings_keys.h"

namespace corvane {

// Nullopt for the settings without a control (the SMTP AUTH pair, the sessions per client
// address).
std::optional<std::string_view> ControlOf(Setting setting);

// The hint of the proxy server field.
inline constexpr const char* kProxyServerHint = "e.g. 192.168.0.1 or blank";

}  // namespace corvane
