#include "server/filter_server.h"

#include <sys/resource.h>

#include "platform/shared_random.h"
#include "platform/whole_number.h"

namespace corvane {

namespace {
const Clock& ClockOf(const FilterServerOptions& options, std::unique_ptr<SystemClock>& own) {
  if (options.clock != nullptr) return *options.clock;
  own = std::make_unique<SystemClock>();
  return *own;
}
}  // namespace

FilterServer::FilterServer(const FilterServerOptions& options, OperatorNotices& notices,
                           SweepTimer& sweep_timer, ModelObserver* observer)
    : notices_(notices),
      sweep_timer_(sweep_timer),
      observer_(observer),
      clock_(ClockOf(options, own_clock_)),
      formats_(options.time_locale),
      paths_(ComputeWorkingPaths(options.program_folder)),
      instance_lock_(paths_.program_folder),
      stamps_(clock_, formats_, paths_.protocol_folder),
      settings_(paths_.settings_file, SecretBox(options.secret_key_file)),
      session_protocol_(stamps_.MakeDailyLogName(kSessionLogPrefix)),
      exchanger_protocol_(stamps_.MakeDailyLogName(kExchangerLogPrefix), settings_),
      block_list_(paths_.program_folder, options.lookup_tool, stamps_, notices, observer),
      greylist_(paths_.grey_list_file, settings_, stamps_, block_list_, observer,
                [&notices](const std::string& text) { notices.Diagnostic("Grey list not saved: " + text); }),
      blocked_words_(paths_.blocked_word_file, settings_, observer),
      blocked_senders_(ModelItem::ListBox2, ModelItem::LEDDisplay7, ModelItem::StatusBar5,
                       paths_.blocked_sender_file, observer),
      blocked_ips_(ModelItem::ListBox4, ModelItem::LEDDisplay8, ModelItem::StatusBar6,
                   paths_.blocked_ip_file, observer),
      smtp_server_(*this),
      show_protocol_views_(options.show_protocol_views),
      exchanger_client_(options.exchanger_timeouts, &cancel_) {
  LocalTime now = clock_.Now();
  SeedSharedRandom(static_cast<std::uint32_t>(
      ((now.tm.tm_hour * 60 + now.tm.tm_min) * 60 + now.tm.tm_sec) * 1000 + now.millisecond));
  log_date_ = LocalDate(now.tm);
  period_hour_ = now.tm.tm_hour;
  CreateWorkingFolders(paths_);
  // What a crash left behind: unfinished intake files (never acknowledged to a client),
  // scratch copies, temporary list files and markers of files that are gone.
  for (const std::string& removed : RemoveLeftovers(paths_)) notices_.Diagnostic("Removed leftover " + removed);
  // The protocol names were taken before the folders existed; they name the same files.
  ::setpriority(PRIO_PROCESS, 0, -10);  // a refusal (no privilege) is passed over
  block_list_.BitBtn7Click();
  smtp_server_.SetTrafficLogFactory(SessionProtocolFactory(session_protocol_, settings_, stamps_));
}

FilterServer::~FilterServer() { smtp_server_.Stop(); }

std::string FilterServer::LocalDate(const std::tm& tm) {
  return std::to_string(tm.tm_year) + "-" + std::to_string(tm.tm_yday);
}

void FilterServer::SetText(ModelItem item, std::string value) {
  std::lock_guard lock(texts_mutex_);
  texts_[item] = value;
  if (observer_) observer_->TextChanged(item, value);
}

std::string FilterServer::Text(ModelItem item) const {
  std::lock_guard lock(texts_mutex_);
  auto it = texts_.find(item);
  return it == texts_.end() ? std::string() : it->second;
}

void FilterServer::SetButtons(bool start_enabled) {
  if (observer_) observer_->ServerButtonsChanged(start_enabled, !start_enabled);
}

void FilterServer::StartupSequence() {
  try {
    settings_.LoadSettings();
    try {
      settings_.ProtectPlainPasswords();
    } catch (const std::exception& error) {
      // The file keeps its plain password for now; the start goes on.
      notices_.ShowError(StandardErrorText(error.what()));
    }
    smtp_server_.SetGreeting(220, "Welcome to Corvane Server " + std::string(kProgramVersion));
    greylist_.Load();
    blocked_senders_.Load();
    blocked_words_.Load();
    blocked_ips_.Load();
    block_list_.BitBtn7Click();
    if (show_protocol_views_) {
      LoadSessionProtocol(session_protocol_, stamps_, session_view_);
      LoadExchangerProtocol(exchanger_protocol_, exchanger_view_);
    }
    if (settings_.Bool(Setting::autostart)) {
      StartServer();
    } else {
      StopServer();
    }
  } catch (const std::exception& error) {
    notices_.ShowError(StandardErrorText(error.what()));
  }
}

void FilterServer::StartServer() {
  SetButtons(false);
  std::int32_t port = ToWholeNumber(settings_.Text(Setting::CV_Binding_Listening_Port));
  smtp_server_.SetBinding(settings_.Text(Setting::CV_Binding_Host_IP), static_cast<unsigned>(port));
  smtp_server_.Start();
  SetText(ModelItem::Label5, "Server started at: " + Now());
  sweep_timer_.SetRunning(true);
}

void FilterServer::StopServer() {
  SetButtons(true);
  smtp_server_.Stop();
  SetText(ModelItem::Label5, "Server stoped at: " + Now());
  sweep_timer_.SetRunning(false);
}

void FilterServer::ExitProgram() { StopServer(); }

void FilterServer::Timer2Timer() {
  DeliverySweep();
  try {
    RotationDuty();
    ClearTimeDuty();
  } catch (const std::exception& error) {
    notices_.ShowError(StandardErrorText(error.what()));
  }
}

void FilterServer::RotationDuty() {
  std::string today = LocalDate(clock_.Now().tm);
  if (today == log_date_) return;
  log_date_ = today;
  RotateProtocolFiles(stamps_, exchanger_protocol_, session_protocol_);
}

void FilterServer::ClearTimeDuty() {
  int hour = clock_.Now().tm.tm_hour;
  int hours = settings_.ClearTimeHours();
  if (period_hour_ / hours == hour / hours) return;
  period_hour_ = hour;
  greylist_.BitBtn4Click();
  if (settings_.Bool(Setting::AutoclearSpamerlist)) block_list_.BitBtn7Click();
}

long FilterServer::Connections() const {
  std::lock_guard lock(connections_mutex_);
  return connections_;
}

void FilterServer::IdSMTPServer1Connect(TIdSMTPServerContext&) {
  std::lock_guard lock(connections_mutex_);
  ++connections_;
  if (observer_) observer_->CounterChanged(ModelItem::LEDDisplay3, connections_);
}

void FilterServer::IdSMTPServer1Disconnect(TIdSMTPServerContext&) {
  SetText(ModelItem::StatusBar2, "Last Corvane Smtp Server Action: " + Now());
}

void FilterServer::IdSMTPServer1Received(TIdSMTPServerContext&, std::string& received) {
  received.clear();
}

void FilterServer::IdSMTPServer1UserLogin(TIdSMTPServerContext&, const std::string& user,
                                          const std::string& password, bool& authenticated) {
  std::string want_user = settings_.Text(Setting::Auth_User);
  std::string want_password = settings_.Text(Setting::Auth_Password);
  authenticated = !want_user.empty() && !want_password.empty() && user == want_user &&
                  password == want_password;
}

}  // namespace corvane
