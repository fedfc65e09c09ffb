// SmtpServerEvents for tests: verdicts set by the test, every call recorded.
#pragma once

#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "smtp/events.h"

namespace corvane::testing {

class RecordingEvents : public SmtpServerEvents {
 public:
  std::set<SmtpEvent> installed{SmtpEvent::kUserLogin, SmtpEvent::kMailFrom, SmtpEvent::kRcptTo};
  TIdMailFromReply mail_verdict = mfAccept;
  std::function<TIdRCPToReply(const std::string&)> rcpt_verdict = [](const std::string&) {
    return rtAccept;
  };
  std::string forward;
  TIdDataReply data_verdict = drAccepted;
  bool keep_received = false;  // false empties the Received line, as the filter server does
  std::string user = "user";
  std::string password = "secret";
  std::function<void()> on_mail_from;  // runs inside OnMailFrom, e.g. to throw

  bool Handles(SmtpEvent event) const override { return installed.count(event) > 0; }

  void OnConnect(TIdSMTPServerContext&) override { Record("connect"); }
  void OnDisconnect(TIdSMTPServerContext&) override { Record("disconnect"); }
  void OnUserLogin(TIdSMTPServerContext&, const std::string& name, const std::string& pass,
                   bool& ok) override {
    Record("login " + name + "/" + pass);
    ok = !user.empty() && name == user && pass == password;
  }
  void OnMailFrom(TIdSMTPServerContext& context, const std::string& address,
                  TIdMailFromReply& action) override {
    Record("mail " + address);
    if (on_mail_from) on_mail_from();
    action = mail_verdict;
  }
  void OnRcptTo(TIdSMTPServerContext& context, const std::string& address, TIdRCPToReply& action,
                std::string& fwd) override {
    Record("rcpt " + address + " sender=" + context.Sender);
    action = rcpt_verdict(address);
    fwd = forward;
  }
  void OnReceived(TIdSMTPServerContext&, std::string& received) override {
    if (!keep_received) received.clear();
  }
  void OnMsgReceive(TIdSMTPServerContext& context, ReceivedMessage& message,
                    TIdDataReply& action) override {
    std::string body{std::istreambuf_iterator<char>(message), std::istreambuf_iterator<char>()};
    std::lock_guard lock(mutex_);
    messages_.push_back(body);
    calls_.push_back("message");
    action = data_verdict;
  }
  void OnReset(TIdSMTPServerContext&) override { Record("reset"); }
  void OnTlsFailed(TIdSMTPServerContext&, const std::string&) override { Record("tls failed"); }

  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  int Count(const std::string& call) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& c : calls_) n += c == call;
    return n;
  }

 private:
  void Record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> messages_;
};

}  // namespace corvane::testing
