// Delivery of spool files to a real SMTP server (aiosmtpd) on loopback as the exchanger.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "delivery/envelope_file.h"
#include "delivery/exchanger_client.h"
#include "platform/base64.h"
#include "server/filter_server.h"
#include "support/child_process.h"
#include "support/fixed_clock.h"
#include "support/recording_notices.h"
#include "support/temp_folder.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::WriteFile;
namespace fs = std::filesystem;

// A missing or unreadable folder gives an empty list and not an exception, because the iterator
// gets an error_code. The names are sorted since a directory has no fixed order and the tests
// compare whole vectors. commands.log is left out so that Received() holds the message files
// alone: two names, an .eml and an .env, for one message.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(folder, error)) {
    if (e.path().filename() != "commands.log") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Short waits: a stuck exchanger's tests wait them out, a live one answers in milliseconds.
const ExchangerTimeouts kTestTimeouts{1s, 1500ms, 3s};

// Each test gets a fresh folder, port, clock, model and filter server, and starts its own
// exchanger script when it wants one. A test that starts none has nobody listening on port_, which
// is how an outage is played. The order of the members matters, see server_.
class DeliveryTest : public ::testing::Test {
 protected:
  // Runs after the members exist, so the settings go into a finished server_. The defaults keep
  // delivered files in the hold folder and write the exchanger's protocol; a test that wants
  // otherwise puts its own value before it sweeps.
  DeliveryTest() {
    fs::create_directory(received_);
    server_.settings().Put(Setting::kExchangerHost, "127.0.0.1");
    server_.settings().Put(Setting::kExchangerPort, std::to_string(port_));
    server_.settings().Put(Setting::kHoldEmail, "1");
    server_.settings().Put(Setting::kExchangerProtocol, "1");
  }
  // Called from the initializer of server_, so it may use just the members declared above that
  // one, here dir_ and clock_. The clock goes in by address: a later clock_.Set() moves the time
  // of a server that is already built, which the midnight test needs.
  FilterServerOptions Options() {
    FilterServerOptions o;
    o.program_folder = dir_.Folder();
    o.secret_key_file = (dir_.path() / "secret.key").string();
    o.clock = &clock_;
    o.time_locale = "de_DE.UTF-8";
    o.exchanger_timeouts = kTestTimeouts;  // the test exchanger never answers a refused login
    return o;
  }
  // Starts exchanger.py on port_ and returns once the port accepts, so that a sweep right after it
  // doesn't meet a refused connection. The caller owns the process and must hold the result as
  // long as the exchanger is to answer. The check is an EXPECT because a gtest ASSERT can't stand
  // in a function that returns a value.
  std::unique_ptr<testing::ChildProcess> Exchanger(std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"/usr/bin/python3", CORVANE_TEST_SCRIPTS "/exchanger.py", std::to_string(port_),
                                     received_.string()};
    args.insert(args.end(), options.begin(), options.end());
    auto process = std::make_unique<testing::ChildProcess>(args);
    EXPECT_TRUE(testing::WaitListening(port_));
    return process;
  }
  // Writes straight into the spool, past the server's own intake. The folder string must end with
  // its separator, since the name is simply appended. The full path comes back so that a test can
  // place or look for the files beside it: .env, .done and .delivered.
  std::string Spool(const std::string& name, const std::string& text) {
    std::string path = server_.paths().spool_folder + name;
    WriteFile(path, text);
    return path;
  }
  std::vector<std::string> Received() const { return Names(received_); }
  std::string ReceivedFile(const std::string& name) const { return ReadFile(received_ / name); }
  std::vector<std::string> SpoolNames() const { return Names(server_.paths().spool_folder); }
  std::vector<std::string> HoldNames() const { return Names(server_.paths().hold_folder); }
  // The file name is asked for at each call because it carries the day and changes when the
  // protocol rotates.
  std::string ExchangerLog() { return ReadFile(server_.exchanger_protocol().FileName()); }
  // The EHLO, MAIL FROM and RCPT TO lines the exchanger got.
  std::string Commands() const { return ReadFile(received_ / "commands.log"); }
  // Like Exchanger(), but with the script that misbehaves in the way the mode names. Some modes
  // also leave a file in received_ to show how far the dialogue has come, for example
  // end-received.
  std::unique_ptr<testing::ChildProcess> Stuck(const std::string& mode) {
    auto process = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", CORVANE_TEST_SCRIPTS "/stuck_exchanger.py", std::to_string(port_),
                                 mode, received_.string()});
    EXPECT_TRUE(testing::WaitListening(port_));
    return process;
  }

  testing::TempFolder dir_;
  fs::path received_ = dir_.path() / "exchanger";
  unsigned port_ = testing::FreePort();
  testing::FixedClock clock_{MakeLocalTime(2026, 12, 13, 5, 30, 40)};
  Model model_;
  testing::RecordingNotices notices_{model_};
  // Must stay below dir_, clock_ and model_: members are built in the order of their declaration,
  // and Options() and the model are used here. It is also destroyed before them, so the server
  // doesn't outlive what it points to.
  FilterServer server_{Options(), model_};
  // The moment of clock_ as the protocol writes it. Whoever changes one must change the other.
  const std::string t_ = "13.12.2026 05:30:40";
};

// Three recipients, two from To and one from Bcc, so a full delivery lists ann, bob and boss in
// that order. The body has the lines that SMTP's dot rule touches: "." travels as "..", "..two" as
// "...two" and ".one" as "..one", and the receiver takes the added dot off again.
const std::string kMessage =
    "From: Sender <s@a.example>\r\nTo: Ann <ann@office.example>, bob@office.example\r\n"
    "Bcc: boss@office.example\r\nSubject: dots\r\n\r\nfirst\r\n.\r\n..two\r\n.one\r\nlast\r\n";

TEST_F(DeliveryTest, TheExchangerReceivesExactlyTheExpectedBytesWithAndWithoutPipelining) {
  for (bool pipelining : {false, true}) {
    // The folder is emptied for each round because a newly started exchanger numbers its messages
    // from 001 again, and files of the last round would be mistaken for new ones.
    fs::remove_all(received_);
    fs::create_directory(received_);
    // Scoped to the round, since the next round starts another process on the same port_.
    auto exchanger = Exchanger(pipelining ? std::vector<std::string>{"--pipelining"} : std::vector<std::string>{});
    Spool("MSG_1.eml", kMessage);
    server_.delivery().Sweep();
    ASSERT_EQ(Received(), (std::vector<std::string>{"001.eml", "001.env"})) << pipelining;
    EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nann@office.example\nbob@office.example\nboss@office.example\n");
    // Byte for byte, its dot lines included; no Received line was added.
    EXPECT_EQ(ReceivedFile("001.eml"), kMessage);
    EXPECT_TRUE(SpoolNames().empty());
    EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_1.eml"});
    EXPECT_EQ(ReadFile(server_.paths().hold_folder + "MSG_1.eml"), kMessage) << "never rewritten";
    // The next round spools the same name. With this file still there it would be held as
    // MSG_1-1.eml and the comparison of HoldNames() would fail.
    fs::remove(server_.paths().hold_folder + "MSG_1.eml");
  }
  // The counter belongs to server_, which lives through both rounds: one message each, 1 + 1 = 2.
  EXPECT_EQ(server_.delivery().Delivered(), 2);
  // The protocol names the people of the To header as written there. boss got the message through
  // Bcc and must not show up in the line.
  EXPECT_EQ(ExchangerLog(),
            t_ + " Email from s@a.example was deliverd to Ann <ann@office.example>, bob@office.example\r\n" + t_ +
                " Email from s@a.example was deliverd to Ann <ann@office.example>, bob@office.example\r\n");
  EXPECT_EQ(model_.Snapshot().texts[ModelItem::kExchangerStatus],
            "Last Exchanger Action: " + t_ + " -> Ann <ann@office.example>, bob@office.example");
}

// The .env file beside a message decides who gets it, whatever the headers say: kMessage names
// ann, bob and boss, but the exchanger must hear of anna, gone and Bob. Both values of the hold
// setting are run because the envelope has to follow its message, into the hold folder or into
// deletion.
TEST_F(DeliveryTest, AMessageWithItsEnvelopeGoesToThatEnvelopeAndItsRecordsNameWhoHasIt) {
  for (bool hold : {true, false}) {
    server_.settings().Put(Setting::kHoldEmail, hold ? "1" : "0");
    fs::remove_all(received_);
    fs::create_directory(received_);
    auto exchanger = Exchanger({"--pipelining", "--refuse-rcpt", "gone@office.example:550"});
    const std::string path = Spool("MSG_1.eml", kMessage);  // its headers name others
    // The null sender "<>" is that of a bounce and has to be accepted as a sender. One of the
    // three recipients will be refused with 550.
    WriteFile(
        path + ".env",
        "MAIL FROM:<>\nRCPT TO:<anna@office.example>\nRCPT TO:<gone@office.example>\nRCPT TO:<Bob@office.example>\n");
    server_.delivery().Sweep();
    // The null sender is recorded as "<>", gone is missing because it was refused, and Bob keeps
    // the capital letter of the envelope.
    EXPECT_EQ(ReceivedFile("001.env"), "<>\nanna@office.example\nBob@office.example\n") << "a bounce, to its envelope";
    EXPECT_EQ(ReceivedFile("001.eml"), kMessage);
    EXPECT_TRUE(SpoolNames().empty()) << "the envelope leaves with its message";
    EXPECT_EQ(HoldNames(),
              hold ? (std::vector<std::string>{"MSG_1.eml", "MSG_1.eml.env"}) : std::vector<std::string>{});
    EXPECT_EQ(notices_.DiagnosticsWith("MSG_1.eml: not delivered to gone@office.example (550 5.1.1").size(), 1u)
        << ::testing::PrintToString(notices_.Diagnostics());
    for (const auto& name : HoldNames()) fs::remove(server_.paths().hold_folder + name);
    // The count above expects one line per round, so the lines of this round must not be carried
    // over.
    notices_.Clear();
  }
  // The two blanks after "from" are right: the sender between them is empty. With an envelope the
  // line lists the recipients who took the message, not the To header.
  const std::string line = t_ + " Email from  was deliverd to anna@office.example, Bob@office.example\r\n";
  EXPECT_EQ(ExchangerLog(), line + line);
  EXPECT_EQ(model_.Snapshot().texts[ModelItem::kExchangerStatus],
            "Last Exchanger Action: " + t_ + " -> anna@office.example, Bob@office.example");
}

// The envelope can also be an extended attribute of the spool file. The attribute has precedence
// over the .env file, and the sweep writes or corrects that file from it. The first sweep shows
// the copy being created, the second a differing copy being overruled and replaced.
TEST_F(DeliveryTest, AnAttachedEnvelopeRulesAndGetsACopyBesideAtFirstSight) {
  const std::string path = Spool("MSG_1.eml", kMessage);
  const std::string envelope = "MAIL FROM:<s@a.example>\nRCPT TO:<anna@office.example>\n";
  // The length is passed without a terminating zero, so the attribute holds the same bytes as the
  // copy. A file system that refuses the attribute ends the test here, as nothing below would mean
  // anything.
  ASSERT_EQ(::setxattr(path.c_str(), kEnvelopeAttribute, envelope.data(), envelope.size(), 0), 0);
  server_.delivery().Sweep();  // nobody listens: it waits, its copy written
  EXPECT_EQ(ReadFile(path + ".env"), envelope);
  WriteFile(path + ".env", "MAIL FROM:<x@y.example>\nRCPT TO:<stale@office.example>\n");  // a wrong copy
  auto exchanger = Exchanger();
  server_.delivery().Sweep();
  EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nanna@office.example\n") << "the attribute rules";
  EXPECT_EQ(HoldNames(), (std::vector<std::string>{"MSG_1.eml", "MSG_1.eml.env"}));
  EXPECT_EQ(ReadFile(server_.paths().hold_folder + "MSG_1.eml.env"), envelope) << "the wrong copy was written anew";
  EXPECT_EQ(notices_.DiagnosticsWith("MSG_1.eml: the copy of its envelope beside it differed").size(), 1u);
}

// With an exchanger that accepts and then says nothing, the tick gives up after the first file.
// The copies for MSG_2 and MSG_3 must exist all the same, so their writing can't depend on the
// turn of their message to be sent.
TEST_F(DeliveryTest, EveryMessageGetsItsCopyThoughTheExchangerKeepsTheSweepWaiting) {
  auto exchanger = Stuck("silent");  // the first file's wait ends the tick
  const std::string envelope = "MAIL FROM:<s@a.example>\nRCPT TO:<anna@office.example>\n";
  for (const char* name : {"MSG_1.eml", "MSG_2.eml", "MSG_3.eml"}) {
    const std::string path = Spool(name, kMessage);
    ASSERT_EQ(::setxattr(path.c_str(), kEnvelopeAttribute, envelope.data(), envelope.size(), 0), 0);
  }
  server_.delivery().Sweep();
  for (const char* name : {"MSG_1.eml", "MSG_2.eml", "MSG_3.eml"}) {
    EXPECT_EQ(ReadFile(server_.paths().spool_folder + name + ".env"), envelope) << name;
  }
}

// The copies are written while the connections deliver: after the tick none is left in the
// spool, and each kept message has its own beside it. (That none is written after its
// message left, however far behind their thread is, is EnvelopeCopies' own test.)
TEST_F(DeliveryTest, NoCopyOutlivesItsMessageWhileManyGoOverSeveralConnections) {
  server_.settings().Put(Setting::kExchangerConnections, "4");
  auto exchanger = Exchanger({"--pipelining"});
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "kept" : "deleted");
    server_.settings().Put(Setting::kHoldEmail, hold ? "1" : "0");
    // Two hundred messages over four connections give the copying and the sending time to overlap.
    // i % 7 spreads them over r0 to r6, so several messages share a recipient: 0, 7 and 14 all go
    // to r0.
    for (int i = 0; i < 200; ++i) {
      const std::string name = "MSG_" + std::to_string(i) + ".eml";
      const std::string path = Spool(name, kMessage);
      const std::string envelope = "MAIL FROM:<s@a.example>\nRCPT TO:<r" + std::to_string(i % 7) + "@office.example>\n";
      ASSERT_EQ(::setxattr(path.c_str(), kEnvelopeAttribute, envelope.data(), envelope.size(), 0), 0);
    }
    server_.delivery().Sweep();
    EXPECT_EQ(SpoolNames(), std::vector<std::string>{}) << "no copy written after its message left";
    const std::vector<std::string> held = HoldNames();
    // When holding, 200 messages and 200 envelopes make 400 files; otherwise all of them are
    // deleted.
    EXPECT_EQ(held.size(), hold ? 400u : 0u);
    // Goes through the list taken above and not the folder, so removing files inside the loop
    // doesn't disturb it. The partner of a message is looked up in the same list for that reason
    // too, as it may already be gone from the disk.
    for (const std::string& name : held) {
      if (name.ends_with(".eml")) {
        EXPECT_NE(std::find(held.begin(), held.end(), name + ".env"), held.end()) << name;
      }
      fs::remove(server_.paths().hold_folder + name);
    }
  }
  // Both rounds count, the deleted one and the kept one: 200 + 200.
  EXPECT_EQ(server_.delivery().Delivered(), 400);
}

// Two failed ticks see the same waiting file, yet the line may appear once. A notice per tick
// would fill the diagnostics for as long as an outage lasts.
TEST_F(DeliveryTest, AMessageWithoutEnvelopeIsSaidToGoByItsHeadersOnce) {
  Spool("MSG_1.eml", kMessage);
  server_.delivery().Sweep();  // nobody listens
  server_.delivery().Sweep();
  EXPECT_EQ(notices_.DiagnosticsWith("MSG_1.eml: it has no envelope; it goes to the addresses of its headers").size(),
            1u);
}

// An .env file that exists but can't be read as an envelope must not lead back to the headers,
// which could name quite different people. The message goes to the hold folder as undelivered at
// the first tick and takes the faulty envelope along.
TEST_F(DeliveryTest, AnEnvelopeFileThatIsNoEnvelopePutsItsMessageAside) {
  auto exchanger = Exchanger();
  // Each text breaks one rule of the format: a MAIL FROM line first, then at least one RCPT TO,
  // every line closed by a line feed, nothing after the bracket, and no blank, bare carriage
  // return or empty address among the recipients. The cut-off text shows why the last line feed
  // counts: without it a half-written file could pass for a whole one.
  const std::vector<std::string> broken = {
      "",
      "garbage\n",
      "MAIL FROM:<s@a.example>\n",                              // nobody
      "MAIL FROM:<s@a.example>\nRCPT TO:<r@office.example>",    // cut short
      "RCPT TO:<r@office.example>\nMAIL FROM:<s@a.example>\n",  // out of order
      "MAIL FROM:<s@a.example>\nRCPT TO:<r@office.example> NOTIFY=NEVER\n",
      "MAIL FROM:<s@a.example>\nRCPT TO:<a b@office.example>\n",
      "MAIL FROM:<s@a.example>\nRCPT TO:<r@office.example>\rRCPT TO:<x@evil.example>\n",
      "MAIL FROM:<s@a.example>\nRCPT TO:<>\n",
  };
  for (const std::string& text : broken) {
    const std::string path = Spool("MSG_1.eml", kMessage);
    WriteFile(path + ".env", text);
    server_.delivery().Sweep();
    EXPECT_TRUE(Received().empty()) << "never sent to its header addresses instead: " << text;
    // The mark goes in before the extension, MSG_1.eml becoming MSG_1.undelivered.eml, and the
    // envelope is renamed to match so that the two still belong together.
    EXPECT_EQ(HoldNames(), (std::vector<std::string>{"MSG_1.undelivered.eml", "MSG_1.undelivered.eml.env"})) << text;
    EXPECT_EQ(notices_.DiagnosticsWith("its envelope file is no envelope").size(), 1u) << text;
    for (const auto& name : HoldNames()) fs::remove(server_.paths().hold_folder + name);
    notices_.Clear();
  }
}

// A sweep is built by hand here so that the test can share its PendingNames. While a name is held
// there the file is passed over without a trace; once it is released the next tick sends it.
TEST_F(DeliveryTest, AFileTheIntakeHasNotAnsweredForWaitsForALaterTick) {
  auto exchanger = Exchanger();
  PendingNames pending;
  CancelSignal cancel;
  DeliverySweep sweep(server_.paths(), server_.settings(), server_.stamps(), server_.exchanger_protocol(), model_,
                      kTestTimeouts, cancel, pending, server_.metrics().delivery);
  const std::string path = Spool("MSG_1.eml", kMessage);
  auto hold = std::make_unique<PendingNames::Hold>(pending);
  // Taken after the sweep was built, so the sweep has to look at the shared object at each tick
  // and not at a copy from its construction.
  ASSERT_TRUE(hold->Take(path));  // named, its folder's flush not yet ended: its client may hear a failure
  sweep.Sweep();
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(SpoolNames(), std::vector<std::string>{"MSG_1.eml"});
  // Releases the name. Nothing else about the file has changed, so the delivery that follows is
  // due to this alone.
  hold.reset();
  sweep.Sweep();
  EXPECT_EQ(Received().size(), 2u);
  EXPECT_TRUE(SpoolNames().empty());
}

// The last body line is a lone dot, right before the dot that ends the data. Sent without its
// extra dot it would end the message one line early. The message has no To header, so the protocol
// line stops after "to " although the hidden recipient got it.
TEST_F(DeliveryTest, ALastLoneDotIsDeliveredAndBccOnlyRecipientsGetIt) {
  auto exchanger = Exchanger();
  Spool("MSG_1.eml", "From: s@a.example\r\nBcc: hidden@office.example\r\n\r\nbody\r\n.\r\n");
  server_.delivery().Sweep();
  EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nhidden@office.example\n");
  EXPECT_EQ(ReceivedFile("001.eml"), "From: s@a.example\r\nBcc: hidden@office.example\r\n\r\nbody\r\n.\r\n");
  EXPECT_EQ(ExchangerLog(), t_ + " Email from s@a.example was deliverd to \r\n");
}

TEST_F(DeliveryTest, WithoutHoldingADeliveredFileIsDeleted) {
  server_.settings().Put(Setting::kHoldEmail, "0");
  auto exchanger = Exchanger();
  Spool("MSG_1.eml", kMessage);
  server_.delivery().Sweep();
  EXPECT_EQ(Received().size(), 2u);
  EXPECT_TRUE(SpoolNames().empty());
  EXPECT_TRUE(HoldNames().empty());
}

// Holding is off, which deletes delivered files, but a refused message must not be lost: it is
// kept under the undelivered mark. It doesn't count as delivered and writes no protocol line, so
// the protocol file isn't even created.
TEST_F(DeliveryTest, ARefusedMessageIsPutAsideMarkedUndeliveredWhateverHoldingSays) {
  server_.settings().Put(Setting::kHoldEmail, "0");
  auto exchanger = Exchanger();
  Spool("MSG_noto.eml", "From: s@a.example\r\nSubject: nobody\r\n\r\nbody\r\n");  // DATA refused
  server_.delivery().Sweep();
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(SpoolNames().empty());
  EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_noto.undelivered.eml"});
  EXPECT_EQ(server_.delivery().Delivered(), 0);
  EXPECT_FALSE(fs::exists(server_.exchanger_protocol().FileName())) << "no protocol line";
  auto lines = notices_.DiagnosticsWith("MSG_noto.eml: put aside undelivered as ");
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(notices_.Diagnostics());
  // The reason has to name the step and the code, so that whoever finds the file knows what the
  // exchanger objected to.
  EXPECT_NE(lines[0].find("refused: DATA: 503"), std::string::npos) << lines[0];
}

// The first digit of the reply decides, whichever step gives it. A 5xx is final and puts the file
// aside; a 4xx leaves it in the spool for the next tick. The message has one recipient, so
// refusing ann refuses the whole message.
TEST_F(DeliveryTest, RefusalsAtEachStepAreTemporaryOrPermanentByTheirCode) {
  struct Case {
    std::vector<std::string> options;
    bool stays_in_spool;
  };
  // The refused recipient is tried with pipelining as well, because there the replies are read
  // after several commands have gone out.
  const std::vector<Case> cases = {
      {{"--refuse-data", "554"}, false},
      {{"--refuse-data", "451"}, true},
      {{"--refuse-rcpt", "ann@office.example:550"}, false},
      {{"--pipelining", "--refuse-rcpt", "ann@office.example:550"}, false},
      {{"--refuse-rcpt", "ann@office.example:450"}, true},
  };
  for (const Case& c : cases) {
    auto exchanger = Exchanger(c.options);
    Spool("MSG_1.eml", "From: s@a.example\r\nTo: ann@office.example\r\n\r\nbody\r\n");
    server_.delivery().Sweep();
    EXPECT_EQ(SpoolNames().size(), c.stays_in_spool ? 1u : 0u) << c.options.back();
    EXPECT_EQ(HoldNames(),
              c.stays_in_spool ? std::vector<std::string>{} : std::vector<std::string>{"MSG_1.undelivered.eml"})
        << c.options.back();
    // The notice that the message goes by its headers also names MSG_1.eml and isn't meant here.
    // Two lines that name the file less that one leave the 1 expected for the attempt.
    EXPECT_EQ(notices_.DiagnosticsWith("MSG_1.eml").size() - notices_.DiagnosticsWith("has no envelope").size(), 1u)
        << "one line per attempt";
    for (const auto& name : HoldNames()) fs::remove(server_.paths().hold_folder + name);
    // A file that stayed because of a 4xx would otherwise be swept again under the next case's
    // options.
    for (const auto& name : SpoolNames()) fs::remove(server_.paths().spool_folder + name);
    exchanger.reset();
    notices_.Clear();
  }
  EXPECT_TRUE(Received().empty());
}

// One 550 among three recipients doesn't stop the other two, and the message is held as delivered,
// without the undelivered mark. The refused one isn't lost silently: a notice names the address
// and the reply.
TEST_F(DeliveryTest, ARecipientRefusedForGoodCostsOnlyThatRecipient) {
  for (bool pipelining : {false, true}) {
    fs::remove_all(received_);
    fs::create_directory(received_);
    std::vector<std::string> options = {"--refuse-rcpt", "bob@office.example:550"};
    if (pipelining) options.push_back("--pipelining");
    auto exchanger = Exchanger(options);
    Spool("MSG_1.eml", kMessage);
    server_.delivery().Sweep();
    EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nann@office.example\nboss@office.example\n") << pipelining;
    EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_1.eml"}) << pipelining;
    EXPECT_EQ(notices_.DiagnosticsWith("not delivered to bob@office.example (550 5.1.1").size(), 1u)
        << ::testing::PrintToString(notices_.Diagnostics());
    fs::remove(server_.paths().hold_folder + "MSG_1.eml");
    notices_.Clear();
  }
  // Messages are counted, not recipients: one for each of the two rounds.
  EXPECT_EQ(server_.delivery().Delivered(), 2);
}

// The first tick meets a closed port and must change nothing. Of the two ticks after the exchanger
// is up, the first delivers both files and the second must find nothing left to send.
TEST_F(DeliveryTest, AnExchangerOutageLosesNothingAndSendsNothingTwice) {
  Spool("MSG_1.eml", kMessage);
  Spool("MSG_2.eml", kMessage);
  server_.delivery().Sweep();  // nobody listens
  EXPECT_EQ(SpoolNames(), (std::vector<std::string>{"MSG_1.eml", "MSG_2.eml"}));
  EXPECT_TRUE(HoldNames().empty());
  EXPECT_EQ(server_.delivery().Delivered(), 0);

  auto exchanger = Exchanger();
  server_.delivery().Sweep();
  server_.delivery().Sweep();
  // Two messages at two files each. A repeated delivery would show up here as 6 or 8.
  EXPECT_EQ(Received().size(), 4u) << "each message once";
  EXPECT_EQ(HoldNames(), (std::vector<std::string>{"MSG_1.eml", "MSG_2.eml"}));
  EXPECT_EQ(server_.delivery().Delivered(), 2);
}

TEST_F(DeliveryTest, AMessageDeliveredBeforeADisposalFailureIsNotSentAgain) {
  auto exchanger = Exchanger();
  std::string path = Spool("MSG_1.eml", kMessage);
  // The marker left by a run that delivered the message but couldn't move it away. Its presence is
  // what counts, so it is empty. The sweep has to finish the move without opening a transaction,
  // and take the marker away too.
  WriteFile(path + ".delivered", "");
  server_.delivery().Sweep();
  EXPECT_TRUE(Received().empty());
  EXPECT_TRUE(SpoolNames().empty());
  EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_1.eml"});

  // A file of the same name already in the hold folder: the new one is kept beside it.
  Spool("MSG_1.eml", kMessage);
  server_.delivery().Sweep();
  // The second message has no marker and is really sent, but its name is taken in the hold folder,
  // so it gets "-1" before the extension and the earlier file isn't overwritten. In the sorted
  // list it comes first because '-' sorts before '.'.
  EXPECT_EQ(HoldNames(), (std::vector<std::string>{"MSG_1-1.eml", "MSG_1.eml"}));
}

TEST_F(DeliveryTest, AuthLoginIsUsedWhenAUserIdIsSetAndOffered) {
  // The password contains a blank, so it has to go through the login whole and not be cut at the
  // blank.
  auto exchanger = Exchanger({"--auth", "relay:pa ss"});
  server_.settings().Put(Setting::kExchangerUser, "relay");
  server_.settings().Put(Setting::kExchangerPassword, "wrong");
  Spool("MSG_1.eml", kMessage);
  Spool("MSG_2.eml", kMessage);
  server_.delivery().Sweep();
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(SpoolNames().size(), 2u) << "a refused login leaves the messages waiting";
  // Two files wait but there is one EHLO: the refusal ends the tick, as the second file would fail
  // the same way. Repeated bad logins could also get an account locked.
  EXPECT_EQ(Commands(), "EHLO Corvane\n") << "one login per tick, not one per file";
  server_.settings().Put(Setting::kExchangerPassword, "pa ss");
  server_.delivery().Sweep();
  // The settings are read anew for each tick, so the corrected password works without a restart:
  // two messages, four files.
  EXPECT_EQ(Received().size(), 4u);
}

// A bad port or an empty host is a fault of the setup, not of the message, so the file must wait
// and not be put aside. Three ticks with a bad setting, "abc", "0" and the empty host, give the
// three notices counted at the end.
TEST_F(DeliveryTest, SettingsThatCannotWorkLeaveTheFileInTheSpoolAndSayWhy) {
  Spool("MSG_1.eml", kMessage);
  for (std::string port : {"abc", "0"}) {
    server_.settings().Put(Setting::kExchangerPort, port);
    server_.delivery().Sweep();
  }
  // Puts the good port back so that the empty host is the one thing wrong in the last tick.
  server_.settings().Put(Setting::kExchangerPort, std::to_string(port_));
  server_.settings().Put(Setting::kExchangerHost, "");
  server_.delivery().Sweep();
  EXPECT_EQ(SpoolNames(), std::vector<std::string>{"MSG_1.eml"});
  EXPECT_EQ(notices_.DiagnosticsWith("MSG_1.eml: not delivered, it waits in the spool").size(), 3u);
}

// Three entries that must not be sent: a .tmp file still being written by the intake, a file with
// another extension, and a directory whose name ends in .eml.
TEST_F(DeliveryTest, OnlyEmlFilesAreSweptAndUnfinishedIntakeFilesWait) {
  auto exchanger = Exchanger();
  Spool("MSG_1.tmp", kMessage);
  Spool("test.txt", kMessage);
  fs::create_directory(server_.paths().spool_folder + "folder.eml");
  server_.delivery().Sweep();
  EXPECT_TRUE(Received().empty());
}

// The sweep is part of the tick and has to come before the rotation of the protocol. A delivery in
// the first tick after midnight therefore still goes to the file of the old day, under its true
// time of the new one.
TEST_F(DeliveryTest, TheFirstTickAfterMidnightLogsToTheOldDayThenRotates) {
  auto exchanger = Exchanger();
  struct Case {
    const char* name;
    std::function<void(FilterServer&)> tick;
  } cases[] = {
      {"the whole tick here and now", [](FilterServer& server) { server.tick().Run(); }},
      {"the timer's tick: the sweep on its own thread, the rest back on the control thread",
       [](FilterServer& server) {
         // Read before the tick is posted, so that the loop below can tell the switch of the file
         // by a changed name. It waits at most 1000 times 10 ms, ten seconds, before it gives up
         // and lets the checks fail.
         const std::string first_day = server.exchanger_protocol().FileName();
         server.Start();  // the start-up's delay is long: only the posted tick runs
         server.Post([&server] { server.tick().Begin(); });
         for (int i = 0; i < 1000 && server.exchanger_protocol().FileName() == first_day; ++i) {
           std::this_thread::sleep_for(10ms);
         }
         server.Exit();  // after the rest of the tick, which switched the file
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder home;
    // Must be set before the server is built, so that its protocols begin on the 13th. The step to
    // 00:00:30 on the 14th follows once the message is in the spool.
    clock_.Set(MakeLocalTime(2026, 12, 13, 23, 58, 0));
    FilterServerOptions options = Options();
    options.program_folder = home.Folder();
    // Keeps the server's own first tick out of the test, so that the one tick under test does the
    // work.
    options.startup_delay = std::chrono::hours(1);
    FilterServer server(options, model_);
    server.settings().Put(Setting::kExchangerHost, "127.0.0.1");
    server.settings().Put(Setting::kExchangerPort, std::to_string(port_));
    server.settings().Put(Setting::kExchangerProtocol, "1");
    server.settings().Put(Setting::kClearTime, "3");
    WriteFile(server.paths().spool_folder + "MSG_1.eml", kMessage);
    clock_.Set(MakeLocalTime(2026, 12, 14, 0, 0, 30));
    c.tick(server);
    // Spelled out and not asked from the server, whose FileName() already gives the new day by
    // now.
    std::string old_day = server.paths().protocol_folder + "Exchanger_Logfile_13-12-2026.txt";
    EXPECT_EQ(ReadFile(old_day),
              "14.12.2026 00:00:30 Email from s@a.example was deliverd to "
              "Ann <ann@office.example>, bob@office.example\r\n");
    EXPECT_EQ(server.exchanger_protocol().FileName(),
              server.paths().protocol_folder + "Exchanger_Logfile_14-12-2026.txt");
    EXPECT_TRUE(fs::exists(server.paths().protocol_folder + "SmtpServer_Logfile_14-12-2026.txt"));
    EXPECT_EQ(server.clear_time().PeriodHour(), 0) << "midnight is a clear-time boundary";
  }
}

TEST_F(DeliveryTest, AnEncodedWordNeverBecomesPartOfACommand) {
  auto exchanger = Exchanger({"--pipelining"});
  // =0D=0A is an encoded line break. Decoded before the addresses are picked out, this word would
  // read as a@b followed by RSET and a forged MAIL FROM on lines of their own.
  Spool("MSG_1.eml",
        "From: s@a.example\r\nTo: =?us-ascii?Q?a@b=0D=0ARSET=0D=0AMAIL_FROM:<ceo@office.example>?=, ann@office.example"
        "\r\n\r\nforged\r\n");
  server_.delivery().Sweep();
  // Addresses are never decoded: the list is read as the raw header stands (what stands in
  // angle brackets there is an address), and no decoded line break reaches a command.
  EXPECT_EQ(Commands(), "EHLO Corvane\nMAIL s@a.example\nRCPT ceo@office.example\nRCPT ann@office.example\n");
}

// A raw carriage return or control character inside an address makes the whole message
// undeliverable, though ann alone would have been fine. The check comes before the connection, so
// the exchanger doesn't even see an EHLO, and the second tick finds the spool already cleared.
TEST_F(DeliveryTest, AHeaderThatWouldInjectCommandsSendsNothingAndIsPutAside) {
  const std::vector<std::string> tos = {
      "To: ann@office.example, <a@b\rRCPT TO:all@office.example>",
      "To: ann@office.example, <a@b\x01@office.example>",
  };
  for (bool pipelining : {false, true}) {
    for (const std::string& to : tos) {
      auto exchanger = Exchanger(pipelining ? std::vector<std::string>{"--pipelining"} : std::vector<std::string>{});
      Spool("MSG_1.eml", "From: s@a.example\r\n" + to + "\r\n\r\nforged\r\n");
      server_.delivery().Sweep();
      server_.delivery().Sweep();  // and never at a later tick either
      EXPECT_TRUE(Received().empty()) << to;
      EXPECT_EQ(Commands(), "") << "not even a connection: " << to;
      EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_1.undelivered.eml"}) << to;
      EXPECT_EQ(notices_.DiagnosticsWith("MSG_1.eml: put aside undelivered").size(), 1u) << to;
      fs::remove_all(server_.paths().hold_folder);
      fs::create_directory(server_.paths().hold_folder);
      notices_.Clear();
    }
  }
}

TEST_F(DeliveryTest, AnAddressThatWouldAddCommandParametersIsNeverSent) {
  auto exchanger = Exchanger({"--pipelining"});
  const std::vector<std::string> headers = {
      "From: s@a.example\r\nTo: a@office.example> NOTIFY=SUCCESS ORCPT=rfc822;x@evil.example",
      "From: s@a.example\r\nTo: =?us-ascii?Q?a@office.example>_NOTIFY=3DSUCCESS?=",
      "From: x@evil.example> RET=FULL ENVID=1\r\nTo: ann@office.example",
  };
  for (const std::string& header : headers) {
    Spool("MSG_1.eml", header + "\r\n\r\nbody\r\n");
    server_.delivery().Sweep();
    EXPECT_EQ(Commands(), "") << header;
    EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_1.undelivered.eml"}) << header;
    fs::remove(server_.paths().hold_folder + "MSG_1.undelivered.eml");
  }
  // Inside a quoted local part a blank is allowed, and so is a quote with a backslash before it.
  // Refusing these would put aside mail to valid addresses.
  for (std::string address : {"\"john doe\"@office.example", "a.b+c@office.example", "\"a\\\"b\"@x.example"}) {
    EXPECT_TRUE(IsSafeMailbox(address)) << address;
  }
  // Outside quotes neither a blank nor an angle bracket may pass, a quote must be closed, and a
  // line break at the end counts as well as one in the middle.
  for (std::string address : {"a@b> X=1", "a b@c", "<a@b", "\"open@b", "a@b\r\n"}) {
    EXPECT_FALSE(IsSafeMailbox(address)) << address;
  }
}

// Goes to ExchangerClient directly, past the sweep's own check of addresses: the client must
// refuse such a line by itself, whoever calls it.
TEST_F(DeliveryTest, NoCommandLineWithAControlCharacterIsEverWritten) {
  auto exchanger = Exchanger();
  ExchangerClient client({2s, 3s});
  ExchangerAccount account;
  account.host = "127.0.0.1";
  account.port = static_cast<int>(port_);
  for (const std::vector<std::string>& recipients :
       std::vector<std::vector<std::string>>{{"a@b\r\nRSET"}, {"ok@b.org", "x\ty@b.org"}, {"del\x7f@b.org"}}) {
    TextMessageSource text("Subject: x\r\n\r\nbody\r\n");
    SendResult result = client.Send(account, "s@a.example", recipients, text);
    EXPECT_EQ(result.outcome, SendOutcome::kPermanentFailure);
    EXPECT_NE(result.Describe().find("not sent"), std::string::npos) << result.Describe();
    // The description ends up in notices, so the carriage return of the address must not be copied
    // into it, where it could break one line into two.
    EXPECT_EQ(result.Describe().find('\r'), std::string::npos);
  }
  TextMessageSource text("Subject: x\r\n\r\nbody\r\n");
  // The same rule for the sender, which goes into MAIL FROM.
  EXPECT_EQ(client.Send(account, "s\n@a.example", {"ok@b.org"}, text).outcome, SendOutcome::kPermanentFailure);
  EXPECT_EQ(Commands(), "");
  EXPECT_TRUE(IsSafeCommandLine("RCPT TO:<\xe4@b.org>")) << "8-bit is not a control character";
}

TEST_F(DeliveryTest, AFileThatCannotBeReadForAPassingReasonIsNeverPutAside) {
  auto exchanger = Exchanger();
  // Reading a directory fails with EISDIR, a lasting reason: put aside after five ticks.
  fs::create_directory(server_.paths().spool_folder + "MSG_dir.eml");
  // An entry inside makes the directory one that a plain remove can't delete.
  fs::create_directory(server_.paths().spool_folder + "MSG_dir.eml/x");
  // Four ticks, one short of the fifth, so the entry must still be in the spool with nothing held
  // and nothing sent.
  for (int tick = 0; tick < 4; ++tick) server_.delivery().Sweep();
  EXPECT_TRUE(HoldNames().empty());
  EXPECT_EQ(SpoolNames(), std::vector<std::string>{"MSG_dir.eml"});
  EXPECT_TRUE(Received().empty());
}

// Watches the folders from outside while the sweep is still blocked on QUIT. The file has to move
// at the 250 that ends the data, since from that reply on the exchanger answers for the message
// and another sending would double it.
TEST_F(DeliveryTest, TheMessageLeavesTheSpoolAtThe250BeforeQuitIsAnsweredWithoutAMarker) {
  auto exchanger = Stuck("hang-quit");
  std::string path = Spool("MSG_1.eml", kMessage);
  std::atomic<bool> kept_while_waiting{false};
  std::atomic<bool> marked{false};
  std::thread sweep([&] { server_.delivery().Sweep(); });
  // The exchanger took the message and now keeps QUIT waiting for the reply time-out;
  // a crash now must not send the message again.
  for (int i = 0; i < 250 && !kept_while_waiting; ++i) {
    // Both halves are needed: the file has arrived in the hold folder and is gone from the spool.
    // Up to 250 looks, 10 ms apart, are taken, and the loop ends at the first that sees both.
    kept_while_waiting = fs::exists(server_.paths().hold_folder + "MSG_1.eml") && !fs::exists(path);
    marked = marked || fs::exists(path + ".delivered");
    std::this_thread::sleep_for(10ms);
  }
  sweep.join();
  EXPECT_TRUE(kept_while_waiting);
  EXPECT_FALSE(marked) << "a disposal that succeeds needs no marker";
  EXPECT_TRUE(SpoolNames().empty());
  EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_1.eml"});
  // The connection was kept in step for a next message: its QUIT, at the tick's end, is no
  // longer this message's.
  EXPECT_EQ(server_.delivery().Delivered(), 1);
}

// A 450 for one recipient doesn't hold up the others. ann and boss get the message in the first
// tick, and the .done file beside it remembers them, so that later ticks ask for bob alone. Once
// he has it, message and record leave the spool.
TEST_F(DeliveryTest, ADeferredRecipientGetsItLaterAndNobodyGetsItTwice) {
  for (bool pipelining : {false, true}) {
    fs::remove_all(received_);
    fs::create_directory(received_);
    std::vector<std::string> flags = pipelining ? std::vector<std::string>{"--pipelining"} : std::vector<std::string>{};
    {
      std::vector<std::string> options = flags;
      options.insert(options.end(), {"--refuse-rcpt", "bob@office.example:450"});
      auto exchanger = Exchanger(options);
      Spool("MSG_1.eml", kMessage);
      server_.delivery().Sweep();
      EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nann@office.example\nboss@office.example\n");
      EXPECT_EQ(SpoolNames(), (std::vector<std::string>{"MSG_1.eml", "MSG_1.eml.done"})) << "bob waits";
      EXPECT_EQ(notices_.DiagnosticsWith("it waits in the spool for bob@office.example (450 5.1.1").size(), 1u)
          << ::testing::PrintToString(notices_.Diagnostics());
      server_.delivery().Sweep();  // still deferred: ann and boss are not sent it again
      EXPECT_EQ(Received().size(), 2u);
    }
    fs::remove_all(received_);  // a new exchanger counts its messages from 001 again
    fs::create_directory(received_);
    auto exchanger = Exchanger(flags);
    server_.delivery().Sweep();
    EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nbob@office.example\n")
        << ::testing::PrintToString(notices_.Diagnostics());
    EXPECT_EQ(Received().size(), 2u);
    EXPECT_TRUE(SpoolNames().empty());
    EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_1.eml"});
    fs::remove(server_.paths().hold_folder + "MSG_1.eml");
    notices_.Clear();
  }
  // Two rounds with one message each. The partial delivery to ann and boss doesn't count by
  // itself, or the sum would be 4.
  EXPECT_EQ(server_.delivery().Delivered(), 2) << "recorded once each, when everyone has it";
}

// The exchanger takes two recipients per transaction and turns the third away. With ann, bob and
// boss this gives 001 for the first two and 002 for boss, both in one tick: being over the limit
// is no reason to wait for the next one.
TEST_F(DeliveryTest, MoreRecipientsThanATransactionTakesGoInLaterTransactions) {
  for (bool pipelining : {false, true}) {
    fs::remove_all(received_);
    fs::create_directory(received_);
    std::vector<std::string> options = {"--max-rcpt", "2"};
    if (pipelining) options.push_back("--pipelining");
    auto exchanger = Exchanger(options);
    Spool("MSG_1.eml", kMessage);  // three recipients
    server_.delivery().Sweep();    // one tick, two transactions
    EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nann@office.example\nbob@office.example\n") << pipelining;
    EXPECT_EQ(ReceivedFile("002.env"), "s@a.example\nboss@office.example\n") << pipelining;
    EXPECT_TRUE(SpoolNames().empty());
    fs::remove(server_.paths().hold_folder + "MSG_1.eml");
  }
  EXPECT_EQ(server_.delivery().Delivered(), 2);
}

// After the first tick ann has the message, bob is refused for good and boss is deferred. The
// record must keep bob's refusal as well as ann's success, or the second tick would ask him again.
TEST_F(DeliveryTest, RecipientsRefusedAlongTheWayAreNeverAskedAgainAndTheOthersCount) {
  {
    auto exchanger = Exchanger({"--refuse-rcpt", "bob@office.example:550", "--refuse-rcpt", "boss@office.example:450"});
    Spool("MSG_1.eml", kMessage);
    server_.delivery().Sweep();
    EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nann@office.example\n");
  }
  // Removes commands.log along with the messages, so the comparison below sees the second
  // exchanger's commands alone.
  fs::remove_all(received_);
  fs::create_directory(received_);
  auto exchanger = Exchanger({"--refuse-rcpt", "boss@office.example:550"});
  server_.delivery().Sweep();  // boss now refused for good as well: ann has it, that is delivered
  EXPECT_EQ(Commands(), "EHLO Corvane\nMAIL s@a.example\nRCPT boss@office.example\n") << "bob is not asked again";
  EXPECT_TRUE(Received().empty());
  // The last reply was a refusal, but the outcome is judged over all recipients and ticks: as ann
  // has it, the message counts as delivered.
  EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_1.eml"}) << "delivered, not undelivered";
  EXPECT_EQ(server_.delivery().Delivered(), 1);
  EXPECT_TRUE(SpoolNames().empty());
}

// The same address in three spellings gets one RCPT. The first spelling, Ann from the To header,
// is the one sent; those in Cc and Bcc are dropped as duplicates.
TEST_F(DeliveryTest, EachRecipientIsAskedOnceWhateverItsLetterCase) {
  auto exchanger = Exchanger({"--pipelining"});
  Spool("MSG_1.eml",
        "From: s@a.example\r\nTo: Ann@office.example\r\nCc: ann@office.example, bob@office.example\r\n"
        "Bcc: ANN@OFFICE.EXAMPLE\r\n\r\nbody\r\n");
  server_.delivery().Sweep();
  EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nAnn@office.example\nbob@office.example\n");
}

TEST_F(DeliveryTest, AnEarlierRecordOfEveryRecipientFinishesWithoutSendingAndAStaleOneIsDropped) {
  auto exchanger = Exchanger();
  std::string path = Spool("MSG_1.eml", kMessage);
  // One line per recipient: '+' for one who has the message, '-' for one refused for good. All
  // three are covered, so what remains is the move to the hold folder and the count.
  WriteFile(path + ".done", "+ann@office.example\n+bob@office.example\n-boss@office.example\n");
  server_.delivery().Sweep();
  EXPECT_EQ(Commands(), "") << "everyone was handled before a crash";
  EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_1.eml"});
  EXPECT_EQ(server_.delivery().Delivered(), 1);

  // A record naming someone who is no recipient belongs to another message of that name.
  path = Spool("MSG_2.eml", kMessage);
  // stranger is no recipient of this message, so the record as a whole isn't believed. ann
  // therefore gets the message despite her '+' line: taking over a foreign record could leave her
  // without it.
  WriteFile(path + ".done", "+ann@office.example\n+stranger@elsewhere.example\n");
  server_.delivery().Sweep();
  EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nann@office.example\nbob@office.example\nboss@office.example\n");
  EXPECT_EQ(notices_.DiagnosticsWith("who is no recipient").size(), 1u);
}

// AUTH LOGIN sends user and password in base64, so a notice that quoted the dialogue would give
// them away to whoever can decode it. The notice may name the step and the exchanger's reply, and
// neither the plain password nor the encoded forms.
TEST_F(DeliveryTest, ARefusedLoginNeverShowsTheCredentials) {
  auto exchanger = Stuck("refuse-login");
  server_.settings().Put(Setting::kExchangerUser, "relay");
  server_.settings().Put(Setting::kExchangerPassword, "wrong-Pass");
  Spool("MSG_1.eml", kMessage);
  server_.delivery().Sweep();
  std::string all = ::testing::PrintToString(notices_.Diagnostics());
  EXPECT_NE(all.find("AUTH LOGIN password: 535 5.7.8 bad credentials"), std::string::npos) << all;
  for (const std::string& secret : {Base64Encode("wrong-Pass"), Base64Encode("relay"), std::string("wrong-Pass")}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

// A carriage return without a line feed doesn't end a header line. The ceo address thus belongs to
// the value of X, and the sender is taken from the real From line after it. The text itself
// reaches the exchanger unchanged.
TEST_F(DeliveryTest, ABareCarriageReturnInAHeaderIsSentAsItIs) {
  auto exchanger = Exchanger();
  const std::string text =
      "Subject: hi\r\r\nTo: ann@office.example\r\nX: a\rFrom: ceo@office.example\r\nFrom: s@a.example\r\n\r\nbody\r\n";
  Spool("MSG_1.eml", text);
  server_.delivery().Sweep();
  EXPECT_EQ(ReceivedFile("001.eml"), text);
  EXPECT_EQ(ReceivedFile("001.env"), "s@a.example\nann@office.example\n");
}

TEST_F(DeliveryTest, AReplyThatIsNotThreeDigitsIsNoSuccess) {
  // Letters, two digits, four digits and a reply of another protocol. "2500 ok" is the tricky one,
  // as it begins with 250 and would pass a check of the first three characters. None may count as
  // success, and none proves a refusal, so the file waits.
  for (std::string reply : {"xyz", "25", "2500 ok", "+OK"}) {
    auto exchanger = Exchanger({"--data-reply", reply});
    Spool("MSG_1.eml", kMessage);
    server_.delivery().Sweep();
    EXPECT_EQ(SpoolNames(), std::vector<std::string>{"MSG_1.eml"}) << reply;
    EXPECT_TRUE(HoldNames().empty()) << reply;
    EXPECT_EQ(server_.delivery().Delivered(), 0) << reply;
    EXPECT_EQ(notices_.DiagnosticsWith("malformed reply: " + reply).size(), 1u) << reply;
    exchanger.reset();
    notices_.Clear();
  }
}

// Without the hold folder the move after a successful delivery fails. The message must then stay
// in the spool with a .delivered marker, be counted and logged at that moment, and in later ticks
// just be moved. The second sweep fails at the move again; the third finds the folder back.
TEST_F(DeliveryTest, ADeliveredMessageWhoseMoveFailsIsRecordedOnceAndNeverSentAgain) {
  auto exchanger = Exchanger();
  fs::remove_all(server_.paths().hold_folder);
  Spool("MSG_1.eml", kMessage);
  server_.delivery().Sweep();
  EXPECT_EQ(Received().size(), 2u);
  EXPECT_EQ(server_.delivery().Delivered(), 1);
  EXPECT_NE(ExchangerLog().find("was deliverd to"), std::string::npos);
  EXPECT_EQ(notices_.DiagnosticsWith("MSG_1.eml: delivered, but").size(), 1u);
  EXPECT_TRUE(fs::exists(server_.paths().spool_folder + "MSG_1.eml.delivered")) << "a later run must know";
  server_.delivery().Sweep();  // the hold folder is still gone: tried again, not sent again
  fs::create_directory(server_.paths().hold_folder);
  server_.delivery().Sweep();
  EXPECT_EQ(Received().size(), 2u) << "sent once";
  EXPECT_EQ(server_.delivery().Delivered(), 1) << "recorded once";
  EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_1.eml"});
  EXPECT_TRUE(SpoolNames().empty()) << "the marker went with the file";
}

// If the exchanger doesn't greet for the first file, it won't for the others, so the tick ends
// there. Three files in the spool less the one tried leave the 2 that the notice speaks of.
TEST_F(DeliveryTest, AnExchangerThatNeverGreetsCostsOneWaitPerTickNotOnePerFile) {
  auto exchanger = Stuck("silent");
  for (int i = 0; i < 3; ++i) Spool("MSG_" + std::to_string(i) + ".eml", kMessage);
  auto start = std::chrono::steady_clock::now();
  server_.delivery().Sweep();
  auto took = std::chrono::steady_clock::now() - start;
  // Two waits would already reach this bound, so passing it means one.
  EXPECT_LT(took, 2 * kTestTimeouts.reply) << "one wait for the greeting, not three";
  EXPECT_EQ(SpoolNames().size(), 3u);
  EXPECT_EQ(notices_.DiagnosticsWith("2 more spool files wait for the next tick").size(), 1u)
      << ::testing::PrintToString(notices_.Diagnostics());
}

TEST_F(DeliveryTest, AnExchangerThatStopsReadingIsLeftAfterTheWriteTimeOut) {
  auto exchanger = Stuck("no-read-data");
  // Must be larger than what the socket buffers on both sides take in, or the writing would end
  // without ever blocking. Each line has 990 characters and its line end, within the 998 that SMTP
  // allows.
  std::string big = "From: s@a.example\r\nTo: ann@office.example\r\n\r\n";
  while (big.size() < 8'000'000) big += std::string(990, 'x') + "\r\n";
  Spool("MSG_1.eml", big);
  server_.delivery().Sweep();
  EXPECT_EQ(SpoolNames(), std::vector<std::string>{"MSG_1.eml"});
  EXPECT_EQ(notices_.DiagnosticsWith("took no data in time").size(), 1u)
      << ::testing::PrintToString(notices_.Diagnostics());
}

// The stop comes when the whole message is out and just the reply is open. Breaking off here would
// leave the file in the spool although the exchanger may have taken it, and the next run would
// send it twice; so this one reply is still waited for.
TEST_F(DeliveryTest, AStopWhileTheEndOfDataIsAnsweredStillCountsTheAnswer) {
  auto exchanger = Stuck("slow-end");
  std::string path = Spool("MSG_1.eml", kMessage);
  std::thread sweep([&] { server_.delivery().Sweep(); });
  // The script creates this file once it has the end of the data. Without waiting for it the stop
  // might come earlier, where leaving the file in the spool would be right.
  for (int i = 0; i < 500 && !fs::exists(received_ / "end-received"); ++i) std::this_thread::sleep_for(10ms);
  server_.RequestExit();  // the exchanger has the whole message and answers in 0.7 s
  sweep.join();
  EXPECT_TRUE(SpoolNames().empty()) << "taken by the exchanger: not to be sent again";
  EXPECT_EQ(HoldNames(), std::vector<std::string>{"MSG_1.eml"});
}

// The counterpart to the test above: the awaited reply is a 451, so the message isn't taken and
// has to stay. After it the stop applies at once, and MSG_2 is not begun.
TEST_F(DeliveryTest, AStopAndATemporaryAnswerToTheEndLeaveTheFileWithoutFurtherWaits) {
  auto exchanger = Stuck("slow-end-451");
  Spool("MSG_1.eml", kMessage);
  Spool("MSG_2.eml", kMessage);
  auto start = std::chrono::steady_clock::now();
  std::thread sweep([&] { server_.delivery().Sweep(); });
  for (int i = 0; i < 500 && !fs::exists(received_ / "end-received"); ++i) std::this_thread::sleep_for(10ms);
  server_.RequestExit();
  sweep.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "no RSET or QUIT waited for, no second file";
  EXPECT_EQ(SpoolNames().size(), 2u);
}

// One time-out may be due to a single message, so the next file still gets its try. A second in a
// row is taken as the exchanger's fault and ends the tick: 3 files less 2 tried leave 1 for the
// notice.
TEST_F(DeliveryTest, TwoSendsInARowThatTimeOutEndTheTick) {
  auto exchanger = Stuck("never-end");
  for (int i = 0; i < 3; ++i) Spool("MSG_" + std::to_string(i) + ".eml", kMessage);
  server_.delivery().Sweep();
  EXPECT_EQ(SpoolNames().size(), 3u);
  EXPECT_EQ(notices_.DiagnosticsWith("no reply in time").size(), 2u)
      << ::testing::PrintToString(notices_.Diagnostics());
  EXPECT_EQ(notices_.DiagnosticsWith("1 more spool files wait for the next tick").size(), 1u);
}

// If the bare carriage return before the dot were read as a line end, ".\r\n" would end the data
// and the forged MAIL FROM would be taken as a command. The dot must arrive as text on a line of
// its own, and the exchanger must have seen one MAIL and one RCPT.
TEST_F(DeliveryTest, ABareCarriageReturnCannotEndTheDataEarly) {
  auto exchanger = Exchanger();
  Spool("MSG_1.eml",
        "From: s@a.example\r\nTo: ann@office.example\r\n\r\nx\r.\r\nMAIL FROM:<ceo@office.example>\r\nend\r\n");
  server_.delivery().Sweep();
  ASSERT_EQ(Received().size(), 2u);
  EXPECT_EQ(ReceivedFile("001.eml"),
            "From: s@a.example\r\nTo: ann@office.example\r\n\r\nx\r\n.\r\nMAIL FROM:<ceo@office.example>\r\nend\r\n");
  EXPECT_EQ(Commands(), "EHLO Corvane\nMAIL s@a.example\nRCPT ann@office.example\n");
}

// The waits are long on purpose: an end within 2 seconds can't come from a time-out of 30, so it
// has to come from the stop request 300 ms in.
TEST_F(DeliveryTest, AStopRequestEndsAWaitingSweepAtOnceAndLeavesTheFile) {
  auto exchanger = Stuck("silent");
  // A server of its own, since the time-outs are given at construction and server_ has the short
  // ones. It shares the folder of server_, which does no sweep here.
  FilterServerOptions options = Options();
  options.exchanger_timeouts = {30s, 300s};  // the waits of a real exchanger
  FilterServer server(options, model_);
  server.settings().Put(Setting::kExchangerHost, "127.0.0.1");
  server.settings().Put(Setting::kExchangerPort, std::to_string(port_));
  WriteFile(server.paths().spool_folder + "MSG_1.eml", kMessage);
  WriteFile(server.paths().spool_folder + "MSG_2.eml", kMessage);
  auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    server.RequestExit();
  });
  server.delivery().Sweep();
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(fs::exists(server.paths().spool_folder + "MSG_1.eml"));
  EXPECT_TRUE(fs::exists(server.paths().spool_folder + "MSG_2.eml"));
}

TEST_F(DeliveryTest, ALargeMessageReachesTheExchangerByteForByte) {
  auto exchanger = Exchanger({"--pipelining"});
  std::string body;
  // About 30 MB, so the message goes out in many pieces. Every thousandth line starts with a dot,
  // the first being ".0zzz", so that the added dots fall at changing places in the stream.
  for (int i = 0; body.size() < 30'000'000; ++i)
    body += (i % 1000 == 0 ? "." : "") + std::to_string(i) + std::string(200, 'z') + "\r\n";
  Spool("MSG_1.eml", "From: s@a.example\r\nTo: ann@office.example\r\n\r\n" + body);
  server_.delivery().Sweep();
  ASSERT_EQ(Received().size(), 2u);
  // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both texts, 30 MB each, on a
  // failure.
  EXPECT_TRUE(ReceivedFile("001.eml") == "From: s@a.example\r\nTo: ann@office.example\r\n\r\n" + body);
}

// The two UTF-8 bytes C3 B6 become the single byte F6 in the protocol, and the decoded name is put
// in quotes. This concerns the display alone; the address for the RCPT is read from the raw
// header.
TEST_F(DeliveryTest, EncodedNamesAreShownInTheCodePage) {
  auto exchanger = Exchanger();
  Spool("MSG_1.eml", "From: s@a.example\r\nTo: =?UTF-8?Q?J=C3=B6rg?= <j@office.example>\r\n\r\nx\r\n");
  server_.delivery().Sweep();
  EXPECT_EQ(ExchangerLog(), t_ + " Email from s@a.example was deliverd to \"J\xf6rg\" <j@office.example>\r\n");
}

// The tick's messages, one per recipient named, each with its number as its subject.
std::string Numbered(int n, const std::string& to) {
  return "From: s@a.example\r\nTo: " + to + "\r\nSubject: " + std::to_string(n) + "\r\n\r\nbody " + std::to_string(n) +
         "\r\n";
}

// Counts lines that begin with the given text, so a command name that turns up later in a line
// isn't counted.
int CountLines(const std::string& text, const std::string& start) {
  int n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += line.starts_with(start) ? 1 : 0;
  return n;
}

// Three messages have to go over one connection, so there is one EHLO for three MAILs, and none
// may carry over anything from the one before it.
TEST_F(DeliveryTest, OneConnectionCarriesTheTicksMessagesEachFromItsReset) {
  server_.settings().Put(Setting::kExchangerConnections, "1");
  for (bool pipelining : {false, true}) {
    fs::remove_all(received_);
    fs::create_directory(received_);
    auto exchanger = Exchanger(pipelining ? std::vector<std::string>{"--pipelining"} : std::vector<std::string>{});
    for (int n = 1; n <= 3; ++n) Spool("MSG_" + std::to_string(n) + ".eml", Numbered(n, "ann@office.example"));
    server_.delivery().Sweep();
    EXPECT_EQ(CountLines(Commands(), "EHLO"), 1) << pipelining;
    EXPECT_EQ(CountLines(Commands(), "MAIL"), 3) << pipelining;
    // A set, because the sweep follows the order of the folder, which isn't fixed: 001 can be any
    // of the three. Comparing sets still shows a lost, doubled or mixed-up text.
    std::set<std::string> texts;
    for (const char* name : {"001.eml", "002.eml", "003.eml"}) texts.insert(ReceivedFile(name));
    EXPECT_EQ(texts, (std::set<std::string>{Numbered(1, "ann@office.example"), Numbered(2, "ann@office.example"),
                                            Numbered(3, "ann@office.example")}));
    EXPECT_TRUE(SpoolNames().empty());
    for (const auto& name : HoldNames()) fs::remove(server_.paths().hold_folder + name);
  }
  EXPECT_EQ(server_.delivery().Delivered(), 6);
}

// The exchanger closes after each message, so each time the sweep finds its kept connection dead
// when it starts the next one. Since nothing of that message was taken yet, it may go again over a
// new connection, in the same tick and without a notice of failure.
TEST_F(DeliveryTest, AKeptConnectionTheExchangerDroppedCostsNoMessageAndSendsNoneTwice) {
  server_.settings().Put(Setting::kExchangerConnections, "1");
  auto exchanger = Exchanger({"--pipelining", "--drop-after-data"});
  for (int n = 1; n <= 4; ++n) Spool("MSG_" + std::to_string(n) + ".eml", Numbered(n, "ann@office.example"));
  server_.delivery().Sweep();
  EXPECT_EQ(CountLines(Commands(), "EHLO"), 4) << "a new connection for each";
  EXPECT_EQ(Received().size(), 8u) << "four messages, each once";
  EXPECT_TRUE(SpoolNames().empty());
  EXPECT_EQ(server_.delivery().Delivered(), 4);
  EXPECT_TRUE(notices_.DiagnosticsWith("not delivered").empty()) << ::testing::PrintToString(notices_.Diagnostics());
}

// Messages with no recipient in common may go out side by side, but two for the same person must
// not overtake each other. The script helps by holding each message for a while and by writing
// OVERLAP and ACTIVE lines into commands.log.
TEST_F(DeliveryTest, SeveralConnectionsSendAtOnceButOnePersonsMessagesOneAfterAnotherInTheTicksOrder) {
  server_.settings().Put(Setting::kExchangerConnections, "4");
  auto exchanger = Exchanger({"--pipelining", "--slow-data", "0.2", "--watch-overlap"});
  // ann is in messages 1, 3 and 5, bob in 2 and 8. Number 5 also names dan, so a message with
  // several recipients has to wait for every one of them. The others are free to run in parallel.
  const std::vector<std::string> to = {"ann@office.example",
                                       "bob@office.example",
                                       "ann@office.example",
                                       "cid@office.example",
                                       "ann@office.example, dan@office.example",
                                       "eve@office.example",
                                       "fay@office.example",
                                       "bob@office.example"};
  for (std::size_t i = 0; i < to.size(); ++i) {
    Spool("MSG_" + std::to_string(i + 1) + ".eml", Numbered(static_cast<int>(i + 1), to[i]));
  }
  // The tick's order is the folder's.
  std::vector<int> tick_order;
  // Read before the sweep empties the folder. stoi stops at the first character that is no digit,
  // so "5.eml" gives 5.
  for (const auto& e : fs::directory_iterator(server_.paths().spool_folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("MSG_")) tick_order.push_back(std::stoi(name.substr(4)));
  }
  server_.delivery().Sweep();
  const std::string commands = Commands();
  EXPECT_EQ(commands.find("OVERLAP"), std::string::npos) << commands;
  int peak = 0;
  std::istringstream lines(commands);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("ACTIVE ")) peak = std::max(peak, std::stoi(line.substr(7)));
  }
  // Without this a sweep that sent everything over one connection would pass the check for
  // overlaps too.
  EXPECT_GT(peak, 1) << "sent at once";
  EXPECT_LE(peak, 4);
  EXPECT_LE(CountLines(commands, "EHLO"), 4);
  ASSERT_EQ(Received().size(), 2 * to.size()) << "each once";
  EXPECT_TRUE(SpoolNames().empty());
  EXPECT_EQ(server_.delivery().Delivered(), 8);
  // Ann's messages and Bob's reached the exchanger in the tick's order.
  for (const std::string person : {"ann@", "bob@"}) {
    std::vector<int> expected, got;
    // The order expected for one person is the tick's order with everyone else's messages left
    // out. Messages count from 1 and the vector from 0, hence n - 1.
    for (int n : tick_order) {
      if (to[static_cast<std::size_t>(n - 1)].find(person) != std::string::npos) expected.push_back(n);
    }
    // The exchanger's numbers give the order of arrival, and the subject tells which message each
    // one is. The 9 skips the length of "Subject: ".
    for (std::size_t i = 1; i <= to.size(); ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%03zu.eml", i);
      const std::string text = ReceivedFile(name);
      const int n = std::stoi(text.substr(text.find("Subject: ") + 9));
      if (to[static_cast<std::size_t>(n - 1)].find(person) != std::string::npos) got.push_back(n);
    }
    EXPECT_EQ(got, expected) << person;
  }
}

// Twelve messages over four connections at 0.3 s each need about 0.9 s, so a stop at 450 ms falls
// in the middle: some are taken, others not begun. How many is a matter of timing, so the checks
// compare the folders with each other and not with fixed counts.
TEST_F(DeliveryTest, AStopEndsEveryConnectionOfTheTickAndLeavesWhatIsNotTaken) {
  server_.settings().Put(Setting::kExchangerConnections, "4");
  auto exchanger = Exchanger({"--pipelining", "--slow-data", "0.3"});
  for (int n = 1; n <= 12; ++n) {
    Spool("MSG_" + std::to_string(n) + ".eml", Numbered(n, "u" + std::to_string(n) + "@office.example"));
  }
  std::thread stopper([&] {
    std::this_thread::sleep_for(450ms);
    server_.RequestExit();
  });
  const auto start = std::chrono::steady_clock::now();
  server_.delivery().Sweep();
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "no connection waits on after the stop";
  // Nothing was lost and nothing is sent twice: what the exchanger has left the spool.
  const std::size_t received = Received().size() / 2;
  EXPECT_LT(received, 12u);
  // What was taken and what still waits must add up to 12. A message taken but left in the spool
  // would be sent again by the next run.
  EXPECT_EQ(SpoolNames().size(), 12 - received);
  EXPECT_EQ(HoldNames().size(), received);
}

// Four connections are set but the exchanger takes two. The refused ones must not cost a message
// or a tick, and the limit is reported once and remembered by the sweep for the next tick.
TEST_F(DeliveryTest, AnExchangerThatTakesFewerConnectionsGetsEveryMessageOverThoseItTakes) {
  server_.settings().Put(Setting::kExchangerConnections, "4");
  auto exchanger = Exchanger({"--pipelining", "--slow-data", "0.05", "--max-connections", "2"});
  for (int n = 1; n <= 10; ++n) {
    Spool("MSG_" + std::to_string(n) + ".eml", Numbered(n, "u" + std::to_string(n) + "@office.example"));
  }
  server_.delivery().Sweep();
  EXPECT_EQ(Received().size(), 20u) << "every message in the one tick, each once";
  EXPECT_TRUE(SpoolNames().empty());
  EXPECT_EQ(notices_.DiagnosticsWith("The exchanger refused a further connection: at most 2 at once").size(), 1u)
      << ::testing::PrintToString(notices_.Diagnostics());
  // The next tick opens no more than the exchanger takes.
  notices_.Clear();
  for (int n = 11; n <= 16; ++n) {
    Spool("MSG_" + std::to_string(n) + ".eml", Numbered(n, "u" + std::to_string(n) + "@office.example"));
  }
  server_.delivery().Sweep();
  // The folder wasn't emptied in between: 20 files from the first tick and 12 from the six new
  // messages.
  EXPECT_EQ(Received().size(), 32u);
  EXPECT_TRUE(notices_.DiagnosticsWith("Too many connections").empty())
      << ::testing::PrintToString(notices_.Diagnostics());
}

}  // namespace
}  // namespace corvane
