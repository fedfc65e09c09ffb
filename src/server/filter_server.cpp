#include "server/filter_server.h"

#include <sys/resource.h>

#include <algorithm>

#include "platform/shared_random.h"
#include "rules/accepted_domains.h"
#include "records/protocol_files.h"

namespace corvane {

namespace {
const Clock& ClockOf(const FilterServerOptions& options, std::unique_ptr<SystemClock>& own) {
  if (options.clock != nullptr) return *options.clock;
  own = std::make_unique<SystemClock>();
  return *own;
}
}  // namespace

FilterServer::FilterServer(const FilterServerOptions& options, Model& model)
    : model_(model),
      clock_(ClockOf(options, own_clock_)),
      formats_(options.time_locale),
      paths_(ComputeWorkingPaths(options.program_folder)),
      instance_lock_(paths_.program_folder),
      stamps_(clock_, formats_, paths_.protocol_folder),
      settings_(paths_.settings_file, SecretBox(options.secret_key_file), &model),
      session_protocol_(stamps_.MakeDailyLogName(kSessionLogPrefix),
                        [&model](const std::string& text) { model.Diagnostic(text); }),
      exchanger_protocol_(stamps_.MakeDailyLogName(kExchangerLogPrefix), settings_, &model),
      block_list_(options.block_list_dns, &cancel_, stamps_, model),
      greylist_(paths_.grey_list_file, settings_, stamps_, block_list_, model,
                [&model](const std::string& text) { model.Diagnostic("Grey list not saved: " + text); }),
      blocked_words_(paths_.blocked_word_file, settings_, model),
      blocked_senders_({ModelItem::kBlockedSenders, ModelItem::kBlockedSenderCounter, ModelItem::kBlockedSenderStatus},
                       paths_.blocked_sender_file, model),
      blocked_ips_({ModelItem::kBlockedIps, ModelItem::kBlockedIpCounter, ModelItem::kBlockedIpStatus}, paths_.blocked_ip_file,
                   model),
      smtp_server_(*this),
      recipient_verifier_(settings_, stamps_, model, &cancel_, options.exchanger_timeouts,
                          options.recipient_check_limit),
      checks_(settings_, stamps_, blocked_ips_, blocked_senders_, block_list_, greylist_, &recipient_verifier_),
      intake_(paths_, stamps_, blocked_words_, greylist_, spool_pending_),
      control_(smtp_server_, settings_, stamps_, model, *this),
      delivery_(paths_, settings_, stamps_, exchanger_protocol_, model, options.exchanger_timeouts, cancel_,
                spool_pending_),
      clear_time_(clock_, settings_, greylist_, block_list_),
      rotation_(clock_, stamps_, exchanger_protocol_, session_protocol_),
      version_check_(options.update_host, settings_, model, options.version_timeouts, cancel_),
      test_message_(settings_, stamps_, clock_, formats_, exchanger_protocol_, model, options.exchanger_timeouts, cancel_),
      dns_port_(options.dns_port),
      show_protocol_views_(options.show_protocol_views),
      startup_ended_(options.startup_ended),
      startup_delay_(options.startup_delay),
      sweep_interval_(options.sweep_interval),
      thread_([&model](const std::string& text) { model.ErrorReport(text); }) {
  LocalTime now = clock_.Now();
  SeedSharedRandom(static_cast<std::uint32_t>(
      ((now.tm.tm_hour * 60 + now.tm.tm_min) * 60 + now.tm.tm_sec) * 1000 + now.millisecond));
  for (const std::string& problem : CreateWorkingFolders(paths_)) model_.Diagnostic(problem);
  // What a crash left behind: unfinished intake files (never acknowledged to a client),
  // scratch copies, temporary list files and records of files that are gone.
  for (const std::string& removed : RemoveLeftovers(paths_)) model_.Diagnostic("Removed leftover " + removed);
  // The protocol names were taken before the folders existed; they name the same files.
  ::setpriority(PRIO_PROCESS, 0, -10);  // a refusal (no privilege) is passed over
  block_list_.ClearIpLists();
  smtp_server_.SetTrafficLogFactory(SessionProtocolFactory(session_protocol_, settings_, stamps_));
  smtp_server_.SetLoginDelays(options.login_delay, options.login_delay * 30);
  // A message read into the spool's own file system can be kept there without a copy; with
  // the spool folder gone, DATA is still read and the intake's failure answers it.
  smtp_server_.SetMessageFolders({paths_.spool_folder, std::filesystem::temp_directory_path()});
}

FilterServer::~FilterServer() {
  RequestExit();  // a sweep still waiting on the exchanger lets go
  thread_.Stop();
  smtp_server_.Stop();  // before the parts its sessions use go
}

void FilterServer::Start(StartupPause pause) {
  startup_timer_ = thread_.Loop().StartTimer(startup_delay_, [this, pause] {
    thread_.Loop().StopTimer(startup_timer_);  // fires once
    if (!pause) {
      StartupSequence();
    } else if (StartupLoad()) {
      pause([this] { Post([this] { StartupFinish(); }); });
    }
  });
  thread_.Start();
}

void FilterServer::Post(std::function<void()> task) { thread_.Loop().Post(std::move(task)); }

void FilterServer::Exit() {
  RequestExit();
  Post([this] {
    ExitProgram();
    thread_.Loop().Quit();
  });
  thread_.Join();
}

void FilterServer::Close() {
  RequestExit();
  Post([this] { thread_.Loop().Quit(); });
  thread_.Join();
}

void FilterServer::SetRunning(bool running) {
  if (sweep_timer_ != 0) thread_.Loop().StopTimer(sweep_timer_);
  sweep_timer_ = running ? thread_.Loop().StartTimer(sweep_interval_, [this] { Tick(); }) : 0;
}

void FilterServer::StartupSequence() {
  bool started = StartupLoad();
  if (started) {
    StartupFinish();
    started = !settings_.Bool(Setting::kAutoStart) || ServerRunning();
  }
  // The program ending meanwhile is no failed start.
  if (startup_ended_ && !cancel_.Raised()) startup_ended_(started);
}

bool FilterServer::StartupLoad() {
  try {
    settings_.LoadSettings();
    try {
      settings_.ProtectPlainPasswords();
    } catch (const std::exception& error) {
      // The file keeps its plain password for now; the start goes on.
      model_.ErrorReport(error.what());
    }
    if (AnnounceAcceptedDomains()) model_.Diagnostic(std::string(kOpenRelayWarning));
    control_.SetGreeting();
    greylist_.Load();
    blocked_senders_.Load();
    blocked_words_.Load();
    blocked_ips_.Load();
    block_list_.ClearIpLists();
    if (show_protocol_views_) {
      LoadSessionProtocol(session_protocol_, stamps_, model_);
      LoadExchangerProtocol(exchanger_protocol_, model_);
    }
    return true;
  } catch (const std::exception& error) {
    model_.ErrorReport(error.what());
    return false;
  }
}

bool FilterServer::AnnounceAcceptedDomains() {
  const bool open = AcceptedDomains(settings_.Text(Setting::kAcceptedDomains)).Empty();
  model_.TextChanged(ModelItem::kOpenRelayWarning, open ? std::string(kOpenRelayWarning) : std::string());
  return open;
}

void FilterServer::StartupFinish() {
  try {
    if (settings_.Bool(Setting::kAutoStart)) {
      control_.StartServer();
    } else {
      control_.StopServer();
    }
    if (settings_.Bool(Setting::kVersionCheck)) version_check_.CheckForNewVersion(false);
  } catch (const std::exception& error) {
    model_.ErrorReport(error.what());
  }
}

void FilterServer::Tick() {
  delivery_.Sweep();
  try {
    rotation_.Run();
    clear_time_.Run();
  } catch (const std::exception& error) {
    model_.ErrorReport(error.what());
  }
}

}  // namespace corvane
