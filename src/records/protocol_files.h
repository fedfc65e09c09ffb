// The daily switch of both protocol files, and the Load and Clear commands of the two
// protocol pages, as they change the page's text view (kSessionProtocolView, kExchangerProtocolView) and file-name
// label (kSessionProtocolName, kExchangerProtocolName) in the model.
#pragma once

#include <string>

#include "model/model.h"
#include "records/exchanger_protocol.h"
#include "records/name_stamps.h"
#include "records/session_protocol.h"

namespace corvane {

inline constexpr std::string_view kExchangerLogPrefix = "Exchanger_Logfile_";
inline constexpr std::string_view kSessionLogPrefix = "SmtpServer_Logfile_";

// Both protocols to the names of the current date; the session protocol's new file is
// created at once.
void RotateProtocolFiles(const NameStamps& stamps, ExchangerProtocol& exchanger, SessionProtocol& session);

// Each command catches its own failures; the view is left as it was where a step fails.
void LoadSessionProtocol(SessionProtocol& protocol, const NameStamps& stamps, Model& model);
void LoadExchangerProtocol(const ExchangerProtocol& protocol, Model& model);
void ClearSessionProtocol(const SessionProtocol& protocol, Model& model);
void ClearExchangerProtocol(const ExchangerProtocol& protocol, Model& model);

}  // namespace corvane
