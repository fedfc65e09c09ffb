// The window's component names, in one place: which widget shows which setting and which
// item of the core's model.
#pragma once

#include <optional>
#include <string_view>

#include "model/model_item.h"
#include "records/settings_keys.h"

namespace corvane {

// Nullopt for the settings without a control (the SMTP AUTH pair, the sessions per client
// address).
std::optional<std::string_view> ControlOf(Setting setting);

// The widget that shows `item`.
std::string_view NameOf(ModelItem item);

// The hint of the proxy server field.
inline constexpr const char* kProxyServerHint = "e.g. 192.168.0.1 or blank";

}  // namespace corvane
