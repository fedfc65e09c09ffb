// The version check: asks the update server for its version file over HTTP and tells the
// operator, through the model, when the first line differs from the running version.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "model/model.h"
#include "platform/cancel_signal.h"
#include "records/settings_model.h"

namespace corvane {

struct VersionCheckTimeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds total{30000};  // the whole exchange, redirects included
};

// Said when the operator asks and the build names no update server.
inline constexpr const char* kNoUpdateServer =
    "This Corvane was built without an update server (CORVANE_UPDATE_HOST), so it cannot check for newer Versions.";

class VersionCheck {
 public:
  // `update_host` is "name" or "name:port", or empty for a build without an update server
  // (then nothing is asked). The proxy is the one the settings applied.
  VersionCheck(std::string update_host, const SettingsModel& settings, Model& model, VersionCheckTimeouts timeouts,
               const CancelSignal& cancel);

  // `asked`: the operator asked (menu, button), so a current version is confirmed too.
  // A failure is told in a message box, also when nobody asked; an error status or too
  // many redirects say nothing. A newer (or any other) version gives the update notice.
  void CheckForNewVersion(bool asked);

  std::string VersionFileAddress() const { return "http://" + host_ + "/attachments/CV_Version.txt"; }
  std::string ProductPage() const { return "http://" + host_ + "/Corvane.htm"; }
  std::string DownloadAddress() const { return "http://" + host_ + "/attachments/Corvane.zip"; }

  // The reply split into lines at CR LF, LF or CR; a NUL ends the text.
  static std::vector<std::string> ReplyLines(const std::string& body);

 private:
  const std::string host_;
  const SettingsModel& settings_;
  Model& model_;
  const VersionCheckTimeouts timeouts_;
  const CancelSignal& cancel_;
};

}  // namespace corvane
