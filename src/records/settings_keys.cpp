#include "records/settings_keys.h"

namespace corvane {

const std::array<SettingKey, kSettingCount>& SettingKeys() {
  using enum Setting;
  using T = SettingType;
  static constexpr std::array<SettingKey, kSettingCount> keys = {{
      {Hold_Email, "Server", "Hold_Emails", T::kBool, "0", "1", "1"},
      {autostart, "Server", "Auto_Start", T::kBool, "1", "1", "1"},
      {ClearTime, "Server", "ClearTime", T::kWholeNumber, "3", "3", "3"},
      {CV_Binding_Host_IP, "Server", "Binding_Host_IP", T::kText, "0.0.0.0", "0.0.0.0", "0.0.0.0"},
      {CV_Binding_Listening_Port, "Server", "Binding_Listening_Port", T::kText, "25", "25", "25"},
      {Auth_User, "Server", "Auth_User", T::kText, "", "", ""},
      {Auth_Password, "Server", "Auth_Password", T::kPassword, "", "", ""},
      {AcceptedDomains, "Server", "Accepted_Domains", T::kText, "", "", ""},
      {MaxMessageMegabytes, "Server", "Max_Message_Size_MB", T::kText, "50", "50", "50"},
      {MaxRecipients, "Server", "Max_Recipients", T::kText, "100", "100", "100"},
      {MaxSessionsPerIp, "Server", "Max_Sessions_Per_IP", T::kText, "20", "20", "20"},
      {TlsCertificate, "Server", "TLS_Certificate", T::kText, "", "", ""},
      {TlsKey, "Server", "TLS_Key", T::kText, "", "", ""},
      {TlsAuthOnly, "Server", "TLS_Auth_Only", T::kBool, "1", "1", "1"},
      {Edit3, "Proxy Settings", "Proxy Server IP", T::kText, "", "", ""},
      {Edit2, "Proxy Settings", "Proxy Port", T::kText, "0", "0", "0"},
      {CheckBox10, "Update", "Automaticly", T::kBool, "1", "1", "1"},
      {eHost, "Exchanger Settings", "Host", T::kText, "192.168.0.3", "192.168.0.5", "192.168.0.5"},
      {eUserid, "Exchanger Settings", "UserId", T::kText, "", "", ""},
      {ePassword, "Exchanger Settings", "Password", T::kPassword, "", "", ""},
      {ePort, "Exchanger Settings", "Port", T::kText, "24", "24", "24"},
      {VerifyRecipients, "Exchanger Settings", "Verify_Recipients", T::kBool, "0", "0", "0"},
      {VerifyKnownMinutes, "Exchanger Settings", "Verify_Known_Minutes", T::kText, "60", "60", "60"},
      {VerifyUnknownMinutes, "Exchanger Settings", "Verify_Unknown_Minutes", T::kText, "10", "10", "10"},
      {ExchangerRequireTls, "Exchanger Settings", "Require_TLS", T::kBool, "0", "0", "0"},
      {ExchangerVerifyTls, "Exchanger Settings", "Verify_TLS", T::kBool, "0", "0", "0"},
      {ExchangerCaFile, "Exchanger Settings", "TLS_CA_File", T::kText, "", "", ""},
      {Greylisting, "Spam", "Greylisting", T::kBool, "1", "1", "1"},
      {Different_IPS, "Spam", "Greylisting_Different_IPS", T::kBool, "1", "1", "0"},
      {GreylistMaxKeysPerIp, "Spam", "Greylisting_Max_Keys_Per_IP", T::kText, "1000", "1000", "1000"},
      {GreylistMaxKeys, "Spam", "Greylisting_Max_Keys", T::kText, "200000", "200000", "200000"},
      {BlockedEmail, "Spam", "BlockedEmail", T::kBool, "1", "0", "0"},
      {SLS_RBL, "Spam", "SLS/RBL", T::kBool, "1", "1", "1"},
      {Blockedwords, "Spam", "BlockedWords", T::kBool, "1", "0", "0"},
      {BlockedIP, "Spam", "BlockedIPs", T::kBool, "1", "0", "0"},
      {AutoclearSpamerlist, "Spam", "Auto_clear_Spamerlist", T::kBool, "1", "0", "1"},
      {EdDNS, "DNS Settings", "DNS IP", T::kText, kDefaultDnsServer, kDefaultDnsServer,
       kDefaultDnsServer},
      {Protocol_SMTP, "Protocol", "SMTP", T::kBool, "0", "0", "0"},
      {Protoco1_Exchanger, "Protocol", "Exchanger", T::kBool, "0", "0", "0"},
  }};
  return keys;
}

const SettingKey& KeyOf(Setting setting) { return SettingKeys()[static_cast<std::size_t>(setting)]; }

}  // namespace corvane
