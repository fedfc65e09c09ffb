#include "server/start_up.h"

#include <sys/resource.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "platform/shared_random.h"
#include "records/protocol_files.h"
#include "records/settings_keys.h"
#include "rules/accepted_domains.h"

namespace corvane {

StartUp::StartUp(const StartUpParts& parts, ControlThread& thread, ControlThread& checker, StartUpOptions options)
    : parts_(parts), thread_(thread), checker_(checker), options_(std::move(options)) {}

void StartUp::Prepare() {
  LocalTime now = parts_.clock.Now();
  SeedSharedRandom(static_cast<std::uint32_t>(((now.tm.tm_hour * 60 + now.tm.tm_min) * 60 + now.tm.tm_sec) * 1000 +
                                              now.millisecond));
  for (const std::string& problem : CreateWorkingFolders(parts_.paths)) parts_.model.Diagnostic(problem);
  // What a crash left behind: unfinished intake files (never acknowledged to a client),
  // scratch copies, temporary list files and records of files that are gone.
  for (const std::string& removed : RemoveLeftovers(parts_.paths)) {
    parts_.model.Diagnostic("Removed leftover " + removed);
  }
  // The protocol names were taken before the folders existed; they name the same files.
  ::setpriority(PRIO_PROCESS, 0, -10);  // a refusal (no privilege) is passed over
  parts_.block_list.ClearIpLists();
}

void StartUp::Schedule(Pause pause) {
  timer_ = thread_.Loop().StartTimer(options_.delay, [this, pause = std::move(pause)] {
    thread_.Loop().StopTimer(timer_);  // fires once
    if (!pause) {
      Run();
    } else if (Load()) {
      pause([this] { thread_.Loop().Post([this] { Finish(); }); });
    }
  });
}

void StartUp::Run() {
  bool started = Load();
  if (started) {
    Finish();
    started = !parts_.settings.Bool(Setting::kAutoStart) || parts_.control.ServerRunning();
  }
  // The program ending meanwhile is no failed start.
  if (options_.ended && !parts_.cancel.Raised()) options_.ended(started);
}

bool StartUp::Load() {
  // The lists in the order of their loads; those a failure leaves unloaded keep their files.
  const std::function<void()> holds[] = {
      [this] { parts_.greylist.HoldFile(); }, [this] { parts_.blocked_senders.HoldFile(); },
      [this] { parts_.blocked_words.HoldFile(); }, [this] { parts_.blocked_ips.HoldFile(); }};
  std::size_t loaded = 0;
  try {
    parts_.settings.LoadSettings();
    try {
      parts_.settings.ProtectPlainPasswords();
    } catch (const std::exception& error) {
      // The file keeps its plain password for now; the start goes on.
      parts_.model.ErrorReport(error.what());
    }
    if (AnnounceAcceptedDomains()) parts_.model.Diagnostic(std::string(kOpenRelayWarning));
    AnnouncePlaceholderExchanger();
    parts_.control.SetGreeting();
    parts_.greylist.Load();
    ++loaded;
    parts_.blocked_senders.Load();
    ++loaded;
    parts_.blocked_words.Load();
    ++loaded;
    parts_.blocked_ips.Load();
    ++loaded;
    parts_.block_list.ClearIpLists();
    if (options_.show_protocol_views) {
      LoadSessionProtocol(parts_.session_protocol, parts_.stamps, parts_.model);
      LoadExchangerProtocol(parts_.exchanger_protocol, parts_.model);
    }
    return true;
  } catch (const std::exception& error) {
    parts_.model.ErrorReport(error.what());
    for (std::size_t i = loaded; i < std::size(holds); ++i) holds[i]();
    // The later steps stay skipped, but the operator may mend the setting and start the
    // server by hand: it greets as always.
    parts_.control.SetGreeting();
    parts_.model.ButtonChanged(ModelItem::kOperatorPages, true);
    return false;
  }
}

bool StartUp::AnnounceAcceptedDomains() {
  const bool open = AcceptedDomains(parts_.settings.Text(Setting::kAcceptedDomains)).Empty();
  parts_.model.TextChanged(ModelItem::kOpenRelayWarning, open ? std::string(kOpenRelayWarning) : std::string());
  return open;
}

void StartUp::AnnouncePlaceholderExchanger() {
  // Either default: the first start's, or the one a settings file without the key gets.
  const SettingKey& key = KeyOf(Setting::kExchangerHost);
  const std::string host = parts_.settings.Text(Setting::kExchangerHost);
  if (host != key.first_write_default && host != key.read_default) return;
  const std::string notice = "The exchanger is " + host + ":" + parts_.settings.Text(Setting::kExchangerPort) +
                             ", a placeholder default: unless that is the office's mail server, "
                             "accepted mail waits in the spool (MSG-IN) until [Exchanger Settings] Host and Port "
                             "name it.";
  parts_.model.Diagnostic(notice);
  parts_.model.TextChanged(ModelItem::kExchangerStatus, notice);
}

void StartUp::Finish() {
  // Settings and lists are loaded: from now on the operator's input changes them.
  parts_.model.ButtonChanged(ModelItem::kOperatorPages, true);
  try {
    if (parts_.settings.Bool(Setting::kAutoStart)) {
      parts_.control.StartServer();
    } else {
      parts_.control.StopServer();
    }
    if (parts_.settings.Bool(Setting::kVersionCheck)) {
      VersionCheck& check = parts_.version_check;
      checker_.Loop().Post([&check] { check.CheckForNewVersion(false); });
    }
  } catch (const std::exception& error) {
    parts_.model.ErrorReport(error.what());
  }
}

}  // namespace corvane
