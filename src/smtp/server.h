// The listening SMTP server: one listener thread, one thread per session, and a registry
// of live sessions so that Stop closes them all and joins their threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/connection.h"
#include "platform/session_thread.h"
#include "platform/tcp_listener.h"
#include "smtp/events.h"
#include "smtp/session.h"

namespace corvane {

class SmtpServer {
 public:
  // Decides at each connect whether the session is recorded; returns null for no record.
  using TrafficLogFactory = std::function<std::unique_ptr<SessionTrafficLog>(const Endpoint& peer)>;

  explicit SmtpServer(SmtpServerEvents& events);
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  // Replaces the binding; takes effect at the next Start.
  void SetBinding(const std::string& address, unsigned port);
  void SetGreeting(int code, const std::string& text);
  void SetTrafficLogFactory(TrafficLogFactory factory);
  void SetIdleTimeout(std::chrono::milliseconds timeout);
  // Where message data waits, in order of choice (SmtpSessionSettings::message_folders).
  void SetMessageFolders(std::vector<std::filesystem::path> folders);
  // Message files kept ready in the first folder from each Start to its Stop
  // (ReadyMessageFiles), so DATA need not create one; 0: none. Takes effect at the next Start.
  void SetFilesMadeAhead(std::size_t count);
  // The largest message in bytes (0: any) and the recipients of one transaction.
  void SetMessageLimits(std::uint64_t max_message_size, std::size_t max_recipients);
  // STARTTLS with this certificate (none: not offered), and whether AUTH waits for it.
  // Takes effect at the next Start.
  void SetTls(std::shared_ptr<const TlsContext> context, bool auth_needs_tls);

  // Sessions at a time; a connection past it is told "421 4.3.2 Too many connections, try
  // again later" and closed. Far above an office's load, below what threads and descriptors
  // allow.
  static constexpr std::size_t kDefaultSessionLimit = 1000;
  void SetSessionLimit(std::size_t limit);
  // Sessions from one client address at a time; one past it is told "421 4.7.0 Too many
  // connections from your address" and closed, so no client holds every session.
  static constexpr std::size_t kDefaultSessionsPerAddress = 20;
  void SetSessionsPerAddress(std::size_t limit);
  // The session's own time bounds (SmtpSessionSettings); take effect at the next Start.
  void SetSessionTimes(std::chrono::milliseconds first_transaction_within, std::chrono::milliseconds lifetime);
  // How long failed logins wait (LoginThrottle); none until this is called. Takes effect
  // at the next Start.
  void SetLoginDelays(std::chrono::milliseconds base, std::chrono::milliseconds cap);
  // Where the sessions and their verdicts are counted (it outlives the server's sessions);
  // takes effect at the next Start.
  void SetCounts(SessionCounts* counts);

  // Binds, listens (the system's largest backlog) and accepts. Throws std::system_error with the platform's
  // text when the binding cannot be used; the server then stays stopped.
  void Start();

  // Stops listening, closes every open session and waits for their threads. Each closed
  // session still raises OnDisconnect.
  void Stop();

  bool Active() const { return listener_ != nullptr; }
  unsigned BoundPort() const;                                    // the port actually bound (useful with port 0)
  std::size_t SessionCount() const;                              // sessions still running
  unsigned long RefusedConnections() const { return refused_; }  // past the session limit

 private:
  struct LiveSession {
    std::shared_ptr<Connection> connection;
    std::string address;  // the client's
    SessionThread thread;
    bool finished = false;
  };

  void Listen();
  // `connection` stays alive in the session thread's own capture.
  void RunSession(std::uint64_t id, const std::shared_ptr<Connection>& connection);
  void ReapFinished();

  SmtpServerEvents& events_;

  std::mutex settings_mutex_;  // guards the settings below against a change during a start
  std::string address_ = "0.0.0.0";
  unsigned port_ = 25;
  SmtpSessionSettings settings_;
  TrafficLogFactory log_factory_;
  std::size_t session_limit_ = kDefaultSessionLimit;
  std::size_t per_address_limit_ = kDefaultSessionsPerAddress;
  std::size_t files_made_ahead_ = 0;

  // Written only by Start and Stop, which run on one thread.
  std::unique_ptr<TcpListener> listener_;
  std::shared_ptr<const SmtpSessionSettings> running_settings_;
  TrafficLogFactory running_log_factory_;
  std::size_t running_session_limit_ = kDefaultSessionLimit;
  std::size_t running_per_address_limit_ = kDefaultSessionsPerAddress;
  std::thread listen_thread_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex sessions_mutex_;  // guards sessions_, finished_ and next_id_
  std::map<std::uint64_t, LiveSession> sessions_;
  std::vector<std::uint64_t> finished_;
  std::uint64_t next_id_ = 0;
  std::atomic<unsigned long> refused_{0};
};

}  // namespace corvane
