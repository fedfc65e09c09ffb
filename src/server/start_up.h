// The program's start in its order: the working folder made ready when the server is built;
// then, on the control thread after the start-up delay, the settings, greeting, lists and
// protocols, the window's pause when it has one, the server start or stop and the version
// check.
#pragma once

#include <chrono>
#include <functional>

#include "model/model.h"
#include "platform/cancel_signal.h"
#include "platform/clock.h"
#include "platform/control_thread.h"
#include "records/exchanger_protocol.h"
#include "records/name_stamps.h"
#include "records/session_protocol.h"
#include "records/settings_model.h"
#include "records/working_paths.h"
#include "rules/block_list.h"
#include "rules/blocked_entries.h"
#include "rules/blocked_words.h"
#include "rules/greylist.h"
#include "server/server_control.h"
#include "server/version_check.h"

namespace corvane {

// What the start loads, prepares and starts.
struct StartUpParts {
  const Clock& clock;
  const WorkingPaths& paths;
  const NameStamps& stamps;
  Model& model;
  SettingsModel& settings;
  ServerControl& control;
  Greylist& greylist;
  BlockedEntries& blocked_senders;
  BlockedWords& blocked_words;
  BlockedEntries& blocked_ips;
  BlockList& block_list;
  SessionProtocol& session_protocol;
  ExchangerProtocol& exchanger_protocol;
  VersionCheck& version_check;
  const CancelSignal& cancel;  // raised: the program is ending
};

struct StartUpOptions {
  std::chrono::milliseconds delay;
  // Without a front end that shows them, the protocol files are not read into memory.
  bool show_protocol_views = true;
  // Told on the control thread at the end of the sequence: false when a step failed, or
  // when the server should have started and did not.
  std::function<void(bool started)> ended;
};

class StartUp {
 public:
  // The window's part of the sequence, between the protocol loads and the server start
  // (the page tour): called on the control thread, it must return at once and call
  // `resume` (from any thread) when it is done.
  using Pause = std::function<void(std::function<void()> resume)>;

  // `thread` is only kept here: its loop is first used by Schedule. The version check waits
  // on the update server on `checker`, never on the control thread.
  StartUp(const StartUpParts& parts, ControlThread& thread, ControlThread& checker, StartUpOptions options);

  // Main window creation: seeds the random generator, makes the working folders, removes
  // a crash's leftovers, raises the priority, clears the IP lists.
  void Prepare();
  // Before the control thread starts: the sequence runs once on it after the delay, with
  // `pause` in its middle when given.
  void Schedule(Pause pause);

  // Control thread. A failing step is reported in the model and ends the sequence.
  void Run();  // tells `ended`
  // Its two halves: the settings, greeting, lists and protocols (false when a step failed,
  // reported); then the server start or stop and the version check.
  bool Load();
  void Finish();
  // Shows whether the accepted domains leave the gateway open to every domain (the red
  // line of the Options page); true when they do. Load also says so as a diagnostic.
  bool AnnounceAcceptedDomains();

 private:
  // A first start writes a placeholder exchanger and starts the server all the same: says,
  // as a diagnostic and in the exchanger's status line, that accepted mail waits until the
  // office's mail server is named.
  void AnnouncePlaceholderExchanger();

  const StartUpParts parts_;
  ControlThread& thread_;
  ControlThread& checker_;
  const StartUpOptions options_;
  ControlLoop::TimerId timer_ = 0;
};

}  // namespace corvane
