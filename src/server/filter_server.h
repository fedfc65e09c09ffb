// The filter server: what the main window owns (lists, counters, status lines, settings,
// timers' state and the SMTP server) and the SMTP event handlers that filter mail. Front
// ends drive it from their control thread and observe it through ModelObserver.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "delivery/delivery_progress.h"
#include "delivery/exchanger_client.h"
#include "delivery/spool_message.h"
#include "platform/cancel_signal.h"
#include "platform/clock.h"
#include "platform/instance_lock.h"
#include "platform/time_formats.h"
#include "records/exchanger_protocol.h"
#include "records/name_stamps.h"
#include "records/protocol_files.h"
#include "records/session_protocol.h"
#include "records/settings_model.h"
#include "records/working_paths.h"
#include "rules/block_list.h"
#include "rules/blocked_entries.h"
#include "rules/blocked_words.h"
#include "rules/greylist.h"
#include "rules/operator_notices.h"
#include "smtp/server.h"

namespace corvane {

inline constexpr std::string_view kProgramVersion = "1.60";

// The sweep timer lives in the front end (a QTimer, or the headless loop).
class SweepTimer {
 public:
  virtual ~SweepTimer() = default;
  virtual void SetRunning(bool running) = 0;
};

struct FilterServerOptions {
  std::string program_folder;    // ends with "/"
  std::string lookup_tool;       // path of corvane-lookup
  std::string secret_key_file;   // where the password key lives
  const Clock* clock = nullptr;  // the system clock when null
  std::string time_locale;       // "" for the environment's LC_TIME
  ExchangerTimeouts exchanger_timeouts;
  // Whether a front end shows the protocol views: without one (headless) the protocol files
  // are not read into memory at start.
  bool show_protocol_views = true;
};

class FilterServer : public SmtpServerEvents {
 public:
  // Main window creation: seeds the random generator, computes the paths, makes the
  // working folders, names the protocol files, raises the priority, clears the IP lists.
  // Throws FolderInUse when another process works in the same folder.
  FilterServer(const FilterServerOptions& options, OperatorNotices& notices, SweepTimer& sweep_timer,
               ModelObserver* observer);
  ~FilterServer() override;

  // The start-up sequence (after the start-up delay), without the window's page tour and
  // the version check. A failing step is reported and ends the sequence.
  void StartupSequence();

  void StartServer();
  void StopServer();
  void ExitProgram();  // stops the server; the front end then ends the process

  // From any thread, before ExitProgram is posted: every wait of a running sweep on the
  // exchanger ends at once and the sweep stops, leaving its file in the spool.
  void RequestExit() { cancel_.Raise(); }

  // The sweep tick: delivery of every spool file, then rotation, then clear time. A failing
  // rotation or clear-time duty is reported and ends the tick.
  void Timer2Timer();

  enum class DeliveryStatus {
    kDone,                  // delivered, or put aside, or gone
    kWaiting,               // left in the spool for a later tick
    kExchangerUnavailable,  // left in the spool; the tick's other files wait too
    kCancelled,             // the program is stopping
  };

  // Delivers one spool file to the exchanger. Every failure is swallowed and leaves one
  // diagnostic line: a temporary one leaves the file for the next tick, a refusal puts it
  // aside in the hold folder marked undelivered, and a delivered file is kept there or
  // deleted as Hold_Email says, only after the 250.
  DeliveryStatus DeliverSpoolFile(const std::string& path);
  void DeliverySweep();

  // The clear-time duty of the sweep tick.
  void ClearTimeDuty();
  // The rotation duty of the sweep tick: new daily protocol files when the date changed.
  void RotationDuty();

  // SMTP events, on session threads.
  bool Handles(SmtpEvent event) const override { return true; }
  void OnConnect(TIdSMTPServerContext& AContext) override { IdSMTPServer1Connect(AContext); }
  void OnDisconnect(TIdSMTPServerContext& AContext) override { IdSMTPServer1Disconnect(AContext); }
  void OnUserLogin(TIdSMTPServerContext& ASender, const std::string& AUsername,
                   const std::string& APassword, bool& VAuthenticated) override {
    IdSMTPServer1UserLogin(ASender, AUsername, APassword, VAuthenticated);
  }
  void OnMailFrom(TIdSMTPServerContext& ASender, const std::string& AAddress,
                  TIdMailFromReply& VAction) override {
    VAction = IdSMTPServer1MailFrom(ASender, AAddress);
  }
  void OnRcptTo(TIdSMTPServerContext& ASender, const std::string& AAddress, TIdRCPToReply& VAction,
                std::string& VForward) override {
    VAction = IdSMTPServer1RcptTo(ASender, AAddress);
  }
  void OnReceived(TIdSMTPServerContext& ASender, std::string& AReceived) override {
    IdSMTPServer1Received(ASender, AReceived);
  }
  void OnMsgReceive(TIdSMTPServerContext& ASender, std::istream& AMsg, TIdDataReply& LAction) override {
    LAction = IdSMTPServer1MsgReceive(ASender, AMsg);
  }

  void IdSMTPServer1Connect(TIdSMTPServerContext& context);
  void IdSMTPServer1Disconnect(TIdSMTPServerContext& context);
  void IdSMTPServer1Received(TIdSMTPServerContext& context, std::string& received);
  void IdSMTPServer1UserLogin(TIdSMTPServerContext& context, const std::string& user,
                              const std::string& password, bool& authenticated);
  TIdMailFromReply IdSMTPServer1MailFrom(TIdSMTPServerContext& context, const std::string& sender);
  TIdRCPToReply IdSMTPServer1RcptTo(TIdSMTPServerContext& context, const std::string& recipient);
  TIdDataReply IdSMTPServer1MsgReceive(TIdSMTPServerContext& context, std::istream& message);

  // Parts of the model, for front ends and tests.
  const WorkingPaths& paths() const { return paths_; }
  SettingsModel& settings() { return settings_; }
  NameStamps& stamps() { return stamps_; }
  Greylist& greylist() { return greylist_; }
  BlockList& block_list() { return block_list_; }
  BlockedWords& blocked_words() { return blocked_words_; }
  BlockedEntries& blocked_senders() { return blocked_senders_; }
  BlockedEntries& blocked_ips() { return blocked_ips_; }
  SessionProtocol& session_protocol() { return session_protocol_; }
  ExchangerProtocol& exchanger_protocol() { return exchanger_protocol_; }
  TIdSMTPServer& smtp_server() { return smtp_server_; }
  bool ServerRunning() const { return smtp_server_.Active(); }
  long Connections() const;
  long Delivered() const { return delivered_; }
  std::string Text(ModelItem item) const;
  int PeriodHour() const { return period_hour_; }
  // The protocol pages' views (Memo1/Label8, Memo2/Label9); control thread only.
  const ProtocolView& SessionView() const { return session_view_; }
  const ProtocolView& ExchangerView() const { return exchanger_view_; }
  void SetPeriodHour(int hour) { period_hour_ = hour; }

 private:
  void Diagnose(const std::string& line) { notices_.Diagnostic(line); }
  void SetText(ModelItem item, std::string value);
  void SetButtons(bool start_enabled);
  std::string Now() const { return stamps_.Now(); }
  static std::string LocalDate(const std::tm& tm);

  OperatorNotices& notices_;
  SweepTimer& sweep_timer_;
  ModelObserver* observer_;
  std::unique_ptr<SystemClock> own_clock_;
  const Clock& clock_;
  TimeFormats formats_;
  WorkingPaths paths_;
  InstanceLock instance_lock_;  // before anything in the folder is touched
  NameStamps stamps_;
  SettingsModel settings_;
  SessionProtocol session_protocol_;
  ExchangerProtocol exchanger_protocol_;
  BlockList block_list_;
  Greylist greylist_;
  BlockedWords blocked_words_;
  BlockedEntries blocked_senders_;
  BlockedEntries blocked_ips_;
  TIdSMTPServer smtp_server_;

  mutable std::mutex connections_mutex_;  // guards connections_, so counts are announced in order
  long connections_ = 0;                   // LEDDisplay3
  mutable std::mutex texts_mutex_;        // guards texts_
  std::map<ModelItem, std::string> texts_;  // StatusBar2, Label5
  const bool show_protocol_views_;

  CancelSignal cancel_;

  // Control thread only.
  std::string MoveToHoldFolder(const std::string& path, std::string_view tag);
  void PutAside(const std::string& path, const std::string& reason);
  bool Dispose(const std::string& path);
  void RecordDelivery(const Envelope& envelope);
  DeliveryStatus LocalFailure(const std::string& path, const std::system_error& error);
  DeliveryStatus Finish(const std::string& path, const Envelope& envelope, const DeliveryProgress::State& progress);
  ExchangerClient exchanger_client_;
  long delivered_ = 0;  // LEDDisplay4
  std::map<std::string, int> unreadable_;     // spool files that could not be read, by path
  std::set<std::string> delivered_waiting_;   // delivered, not yet out of the spool
  std::set<std::string> waited_;              // left waiting at the last tick
  DeliveryProgress progress_;                 // who has which partly delivered message
  int timeouts_in_a_row_ = 0;                 // this tick's sends that timed out in a row
  std::string log_date_;
  int period_hour_ = 0;
  ProtocolView session_view_;    // Memo1, Label8
  ProtocolView exchanger_view_;  // Memo2, Label9
};

}  // namespace corvane
