// Every setting of the filter server, held as the state of its window control, read by
// any thread at the moment of use, saved whole to config.txt on every change.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/model.h"
#include "platform/secret_box.h"
#include "records/settings_keys.h"

namespace corvane {

struct ProxySettings {
  std::string server;
  int port = 0;
};

class SettingsModel {
 public:
  using ProxyHook = std::function<void(const ProxySettings&)>;

  // Every control's state is published to `model` (when given) as it changes, passwords
  // as a mask: the window never gets one in the clear.
  SettingsModel(std::string settings_file, SecretBox secrets, Model* model = nullptr);

  static constexpr std::string_view kPasswordMask = "********";

  // Reading, from any thread. Each value is read whole.
  bool Bool(Setting setting) const;
  std::string Text(Setting setting) const;  // passwords in the clear: never show or log them
  // A path a setting names (a certificate, say): an absolute one as it is, another taken in
  // the folder of the settings file, the working folder. Empty stays empty.
  std::string PathOf(Setting setting) const;
  // The clear time in hours, always 1 to 12: a non-number counts as 1.
  int ClearTimeHours() const;
  // The lines each protocol view keeps for the setting's text: within kMinViewLines and
  // kMaxViewLines, the default for a non-number. Every change reaches the model at once.
  static constexpr long long kMinViewLines = 10;
  static constexpr long long kMaxViewLines = 1000000;
  static std::size_t ProtocolViewLines(std::string_view text);

  // The operator changed a control: the new state, then SaveSettings. A save that fails
  // throws FileWriteError (naming the file); the new state stays.
  void Change(Setting setting, const std::string& value);
  void ChangeBool(Setting setting, bool on) { Change(setting, on ? "1" : "0"); }
  // A control changed without a save (the test message tool's Clear).
  void Put(Setting setting, const std::string& value);

  // Reads config.txt into the controls in the fixed order, or creates it with the
  // first-write defaults. The loading flag is on meanwhile; a conversion error
  // (ClearTime, Proxy Port) or a file that exists but cannot be read stops the load, is
  // thrown, and leaves the flag on, so that no later change of this run overwrites the
  // file with the states at start.
  void LoadSettings();

  // Writes every key from the controls, passwords protected. Does nothing while loading.
  void SaveSettings();

  // A password the last load found in the clear is replaced by its protected form at once:
  // one save, only when there is such a password. A failed save throws FileWriteError.
  void ProtectPlainPasswords();

  bool Loading() const;

  // The proxy fields applied to the HTTP client: port 0 for an empty Edit2, else its whole
  // number (throws ConversionError), then the server from Edit3.
  void ApplyProxyFields();
  ProxySettings Proxy() const;
  void SetProxyHook(ProxyHook hook);

 private:
  void Store(Setting setting, std::string value);
  std::string ReadValue(const class IniDocument& doc, Setting setting);
  std::string StoredPassword(Setting setting, const std::string& plain);
  void SetProxy(std::optional<std::string> server, std::optional<int> port);

  const std::string settings_file_;
  const SecretBox secrets_;

  // Guards values_, proxy_, loading_, plain_password_read_; a change is published inside it,
  // so changes of one setting reach the model in their order.
  mutable std::mutex values_mutex_;
  std::array<std::string, kSettingCount> values_;
  ProxySettings proxy_;
  bool loading_ = false;
  bool plain_password_read_ = false;

  // One save at a time, taken before the values are copied so the newest values are the
  // ones saved last; guards protected_cache_. Taken before values_mutex_, never after.
  std::mutex save_mutex_;
  // Last protected form of each password, so an unchanged password is not sealed anew. A
  // stored form this account cannot open is kept here with an empty password, so a save
  // writes it back instead of losing it.
  std::array<std::pair<std::string, std::string>, 3> protected_cache_;

  Model* const model_;
  std::mutex hook_mutex_;  // guards proxy_hook_
  ProxyHook proxy_hook_;
};

}  // namespace corvane
