// The 39 settings: their place in config.txt, their type and their three defaults. Each is
// named after the window control that shows it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace corvane {

enum class Setting : std::size_t {
  Hold_Email, autostart, ClearTime, CV_Binding_Host_IP, CV_Binding_Listening_Port, Auth_User,
  Auth_Password, AcceptedDomains, MaxMessageMegabytes, MaxRecipients, MaxSessionsPerIp, TlsCertificate, TlsKey,
  TlsAuthOnly, Edit3, Edit2, CheckBox10, eHost, eUserid, ePassword, ePort,
  VerifyRecipients, VerifyKnownMinutes, VerifyUnknownMinutes, ExchangerRequireTls, ExchangerVerifyTls,
  ExchangerCaFile, Greylisting, Different_IPS, GreylistMaxKeysPerIp, GreylistMaxKeys,
  BlockedEmail, SLS_RBL, Blockedwords, BlockedIP, AutoclearSpamerlist, EdDNS, Protocol_SMTP,
  Protoco1_Exchanger,
};
inline constexpr std::size_t kSettingCount = 39;

enum class SettingType { kBool, kWholeNumber, kText, kPassword };

// One public DNS resolver, used only by the domain lookup test.
inline constexpr std::string_view kDefaultDnsServer = "9.9.9.9";

struct SettingKey {
  Setting setting;
  std::string_view section;
  std::string_view key;
  SettingType type;
  std::string_view read_default;         // the file exists but lacks the key
  std::string_view first_write_default;  // written when the file does not exist
  std::string_view state_at_start;       // the control before any load
};

// In the order in which the file is written.
const std::array<SettingKey, kSettingCount>& SettingKeys();

const SettingKey& KeyOf(Setting setting);

}  // namespace corvane
