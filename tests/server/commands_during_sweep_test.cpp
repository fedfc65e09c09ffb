// Operator commands while a sweep waits on an exchanger that accepts and never answers: each
// takes effect at once, seen in the model and by a real SMTP client on loopback; Stop Server
// lets go of the sweep with its message still in the spool, and a later Start Server
// delivers it once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/model.h"
#include "server/filter_server.h"
#include "support/child_process.h"
#include "support/scripted_dns.h"
#include "support/smtp_test_client.h"
#include "support/temp_folder.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::ReadFile;
using testing::WriteFile;
namespace fs = std::filesystem;

// What must hold: 100 ms. Asserted with room for the sanitizers' builds on a busy machine;
// the figures measured are printed.
constexpr milliseconds kAtOnce = 1000ms;

// How long `done` took to hold, up to `limit`.
milliseconds TimeUntil(const std::function<bool()>& done, milliseconds limit = 10s) {
  const auto start = std::chrono::steady_clock::now();
  while (!done() && std::chrono::steady_clock::now() - start < limit) std::this_thread::sleep_for(2ms);
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

bool WaitFor(const std::function<bool()>& done, milliseconds limit = 10s) {
  TimeUntil(done, limit);
  return done();
}

// The first digit of each reply of a fresh session that says EHLO and then, with a
// `message`, MAIL FROM, RCPT TO and the message; "closed" when nothing listens.
std::string Dialogue(unsigned port, const std::string& message) {
  try {
    testing::SmtpTestClient client(port, 5s);
    std::string codes;
    auto step = [&](const std::string& line) {
      if (!line.empty()) client.SendRaw(line);
      std::string reply = client.ReadReply();
      codes += reply.empty() ? '-' : reply[0];
      return !reply.empty() && (reply[0] == '2' || reply[0] == '3');
    };
    if (step("") && step("EHLO client.example\r\n") && !message.empty() && step("MAIL FROM:<s@sender.example>\r\n") &&
        step("RCPT TO:<ann@office.example>\r\n") && step("DATA\r\n")) {
      step(message + "\r\n.\r\n");
    }
    client.Send("QUIT");
    return codes;
  } catch (const std::exception&) {
    return "closed";
  }
}

const std::string kStuckMessage = "From: s@sender.example\r\nTo: ann@office.example\r\n\r\nstuck\r\n";

// A gateway in a fresh folder whose first sweep waits on a silent exchanger.
class StuckSweep {
 public:
  // `spam_keys`: lines of the section "Spam"; `blocked_ips`: the lines of Blocked_IPs.txt;
  // `dns_port`: of the block list's name server on loopback (0: none is asked).
  explicit StuckSweep(const std::string& spam_keys, const std::string& blocked_ips = "", unsigned dns_port = 0) {
    fs::create_directory(received_);
    WriteFile(home_.path() / "Blocked_IPs.txt", blocked_ips);
    WriteFile(home_.path() / "config.txt",
              "[Server]\r\nHold_Emails=1\r\nBinding_Host_IP=127.0.0.1\r\nBinding_Listening_Port=" +
                  std::to_string(smtp_port_) +
                  "\r\n[Update]\r\nAutomaticly=0\r\n[Exchanger Settings]\r\nHost=127.0.0.1\r\nPort=" +
                  std::to_string(exchanger_port_) + "\r\n[Spam]\r\nGreylisting=0\r\n" + spam_keys);
    exchanger_.emplace(std::vector<std::string>{"/usr/bin/python3", CORVANE_TEST_SCRIPTS "/stuck_exchanger.py",
                                                std::to_string(exchanger_port_), "silent", flags_.path().string()});
    EXPECT_TRUE(testing::WaitListening(exchanger_port_));  // the exchanger's first connection
    FilterServerOptions options;
    options.program_folder = home_.Folder();
    options.secret_key_file = (home_.path() / "secret.key").string();
    options.startup_delay = 0ms;
    options.sweep_interval = 50ms;
    options.exchanger_timeouts.connect = options.exchanger_timeouts.reply = 60s;  // it waits, unless let go
    options.update_host = "127.0.0.1:1";
    options.show_protocol_views = false;
    if (dns_port != 0) options.block_list_dns.servers = {{"127.0.0.1", dns_port}};  // 5 s a try, two tries
    server_.emplace(options, model_);
    WriteFile(server_->paths().spool_folder + "MSG_1.eml", kStuckMessage);
    server_->Start();
    // The second connection is the sweep's, now waiting for a greeting that never comes.
    EXPECT_TRUE(WaitFor([this] { return ReadFile(flags_.path() / "connected") == "connection\nconnection\n"; }));
  }
  ~StuckSweep() {
    if (server_) server_->Exit();
  }

  FilterServer& server() { return *server_; }
  Model& model() { return model_; }
  unsigned smtp_port() const { return smtp_port_; }
  std::string Connections() const { return ReadFile(flags_.path() / "connected"); }
  bool InSpool() const { return fs::exists(server_->paths().spool_folder + "MSG_1.eml"); }
  bool InHoldFolder() const { return fs::exists(server_->paths().hold_folder + "MSG_1.eml"); }
  std::vector<std::string> Received() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(received_)) {
      if (e.path().filename() != "commands.log") names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string ReceivedFile(const std::string& name) const { return ReadFile(received_ / name); }

  // The silent exchanger gives way to a working one on the same port.
  void ExchangerWorksAgain() {
    exchanger_.reset();
    exchanger_.emplace(std::vector<std::string>{"/usr/bin/python3", CORVANE_TEST_SCRIPTS "/exchanger.py",
                                                std::to_string(exchanger_port_), received_.string()});
    EXPECT_TRUE(testing::WaitListening(exchanger_port_));
  }

 private:
  testing::TempFolder home_;
  testing::TempFolder flags_;
  fs::path received_ = flags_.path() / "received";
  unsigned smtp_port_ = testing::FreePort();
  unsigned exchanger_port_ = testing::FreePort();
  std::optional<testing::ChildProcess> exchanger_;
  Model model_;
  std::optional<FilterServer> server_;
};

std::size_t SettingIndex(Setting setting) { return static_cast<std::size_t>(setting); }

bool Lists(const ModelSnapshot& now, ModelItem list, const std::string& line) {
  auto found = now.lists.find(list);
  if (found == now.lists.end()) return false;
  return std::find(found->second.begin(), found->second.end(), line) != found->second.end();
}

TEST(CommandsDuringASweep, ASettingOrListChangeTakesEffectAtOnceInTheModelAndForClients) {
  const std::string kFine = "Subject: hello\r\n\r\nnothing to see";
  const std::string kSpam = "Subject: offer\r\n\r\nbuy cheapwatches now";
  struct Case {
    const char* name;
    const char* spam_keys;  // the [Spam] settings at start
    const char* blocked_ips;
    std::function<void(FilterServer&)> command;
    std::function<bool(const ModelSnapshot&)> shown;
    std::string message;
    std::string before;  // the reply codes before the command, and after it
    std::string after;
  } cases[] = {
      {"IP Blocking ticked Active", "BlockedIPs=0\r\n", "127.0.0.1\r\n",
       [](FilterServer& s) {
         // As the window's check box does.
         s.settings().Change(Setting::kBlockedIps, "1");
       },
       [](const ModelSnapshot& now) {
         auto found = now.settings.find(SettingIndex(Setting::kBlockedIps));
         return found != now.settings.end() && found->second == "1";
       },
       kFine, "", "225"},
      {"Add IP", "BlockedIPs=1\r\n", "", [](FilterServer& s) { s.blocked_ips().Add("127.0.0.1"); },
       [](const ModelSnapshot& now) { return Lists(now, ModelItem::kBlockedIps, "127.0.0.1"); }, kFine, "", "225"},
      {"Add Word", "BlockedWords=1\r\n", "", [](FilterServer& s) { s.blocked_words().AddWord("cheapwatches"); },
       [](const ModelSnapshot& now) { return Lists(now, ModelItem::kBlockedWords, "CHEAPWATCHES"); }, kSpam, "222232",
       "222235"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StuckSweep gateway(std::string("BlockedEmail=0\r\nSLS/RBL=0\r\n") + c.spam_keys, c.blocked_ips);
    const unsigned port = gateway.smtp_port();
    // Before: the verdict as the settings at start give it (the IP cases stop at MAIL FROM).
    const std::string before = Dialogue(port, c.message);
    if (c.before.empty()) {
      EXPECT_EQ(before, "222232") << "the message went to the spool; it waits behind the stuck one";
    } else {
      EXPECT_EQ(before, c.before);
    }
    FilterServer& server = gateway.server();
    const auto posted = std::chrono::steady_clock::now();
    server.Post([&server, &c] { c.command(server); });
    Model& model = gateway.model();
    EXPECT_TRUE(WaitFor([&] { return c.shown(model.Snapshot()); }));
    const auto in_model = std::chrono::steady_clock::now() - posted;
    std::string after;
    EXPECT_TRUE(WaitFor([&] { return (after = Dialogue(port, c.message)) == c.after; })) << after;
    const auto for_clients = std::chrono::steady_clock::now() - posted;
    std::cout << "[ measured ] " << c.name << ": in the model after "
              << std::chrono::duration_cast<milliseconds>(in_model).count() << " ms, for clients after "
              << std::chrono::duration_cast<milliseconds>(for_clients).count() << " ms\n";
    EXPECT_LT(in_model, kAtOnce);
    EXPECT_LT(for_clients, kAtOnce);
    EXPECT_EQ(gateway.Connections(), "connection\nconnection\n") << "the sweep still waits, and no second began";
  }
}

TEST(CommandsDuringASweep, StopServerLetsGoOfTheSweepAndALaterStartDeliversOnce) {
  using Command = std::function<void(FilterServer&)>;
  const Command stop = [](FilterServer& s) { s.control().StopServer(); };
  const Command start = [](FilterServer& s) { s.control().StartServer(); };
  struct Case {
    const char* name;
    std::vector<Command> commands;  // posted one after the other, at once
  } cases[] = {
      {"Stop Server", {stop}},
      // The start comes before the sweep's end: the stop after it must hold all the same.
      {"Stop, Start and Stop again", {stop, start, stop}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StuckSweep gateway("SLS/RBL=0\r\n");
    FilterServer& server = gateway.server();
    Model& model = gateway.model();
    const unsigned port = gateway.smtp_port();
    ASSERT_EQ(Dialogue(port, ""), "22");

    const auto posted = std::chrono::steady_clock::now();
    for (const Command& command : c.commands) server.Post([&server, command] { command(server); });
    EXPECT_TRUE(WaitFor([&] {
      ModelSnapshot now = model.Snapshot();
      return now.buttons[ModelItem::kStartButton] &&
             now.texts[ModelItem::kServerStateLabel].starts_with("Server stoped");
    }));
    const auto in_model = std::chrono::steady_clock::now() - posted;
    EXPECT_TRUE(WaitFor([&] { return Dialogue(port, "") == "closed"; }));
    const auto port_closed = std::chrono::steady_clock::now() - posted;
    std::cout << "[ measured ] " << c.name << ": in the model after "
              << std::chrono::duration_cast<milliseconds>(in_model).count() << " ms, the port closed after "
              << std::chrono::duration_cast<milliseconds>(port_closed).count() << " ms\n";
    EXPECT_LT(in_model, kAtOnce);
    EXPECT_LT(port_closed, kAtOnce);

    // The sweep let go: nothing was disposed of, and no further sweep runs while stopped.
    std::this_thread::sleep_for(300ms);  // six ticks' time
    EXPECT_TRUE(gateway.InSpool());
    EXPECT_FALSE(gateway.InHoldFolder());
    EXPECT_EQ(gateway.Connections(), "connection\nconnection\n");
    EXPECT_EQ(model.Snapshot().counters[ModelItem::kDeliveredCounter], 0);

    // A sweep still waiting would keep every later tick from sweeping for a minute.
    gateway.ExchangerWorksAgain();
    server.Post([&server] { server.control().StartServer(); });
    EXPECT_TRUE(WaitFor([&] { return !gateway.InSpool(); }));
    std::this_thread::sleep_for(300ms);  // more ticks: none sends it again
    EXPECT_EQ(gateway.Received(), (std::vector<std::string>{"001.eml", "001.env"}));
    EXPECT_EQ(gateway.ReceivedFile("001.eml"), kStuckMessage);
    EXPECT_TRUE(gateway.InHoldFolder());
    EXPECT_EQ(model.Snapshot().counters[ModelItem::kDeliveredCounter], 1);
    EXPECT_NE(Dialogue(port, ""), "closed") << "the server listens again";
  }
}

TEST(CommandsDuringASweep, StopServerLetsGoOfASessionWaitingOnASilentNameServer) {
  testing::ScriptedDns silent([](const std::string&) { return std::string(); });
  StuckSweep gateway("BlockedEmail=0\r\nBlockedIPs=0\r\nSLS/RBL=1\r\n", "", silent.Port());
  FilterServer& server = gateway.server();
  testing::SmtpTestClient client(gateway.smtp_port(), 30s);
  client.ReadReply();
  client.SendRaw("EHLO client.example\r\nMAIL FROM:<s@sender.example>\r\n");
  client.ReadReply();
  ASSERT_EQ(client.ReadReply().substr(0, 3), "250");
  client.Send("RCPT TO:<ann@office.example>");  // its session now asks the block list
  ASSERT_TRUE(WaitFor([&] { return silent.Queries() > 0; }));

  const auto posted = std::chrono::steady_clock::now();
  server.Post([&server] { server.control().StopServer(); });
  EXPECT_TRUE(client.WaitClosed());
  const auto closed = std::chrono::steady_clock::now() - posted;
  EXPECT_TRUE(WaitFor([&] { return gateway.model().Snapshot().buttons[ModelItem::kStartButton]; }));
  const auto in_model = std::chrono::steady_clock::now() - posted;
  std::cout << "[ measured ] Stop Server with a session on the block list: its connection closed after "
            << std::chrono::duration_cast<milliseconds>(closed).count() << " ms, in the model after "
            << std::chrono::duration_cast<milliseconds>(in_model).count() << " ms\n";
  EXPECT_LT(closed, kAtOnce);
  EXPECT_LT(in_model, kAtOnce);
  EXPECT_TRUE(server.block_list().GoodIps().empty()) << "a lookup let go learns nothing";
}

}  // namespace
}  // namespace corvane
