// The dialogue with the exchanger, driven by scripted replies: which commands go out, in
// which writes, and what the outcome says. The socket, time-outs and stops are proved
// against real peers in delivery_sweep_test and exchanger_tls_test.
#include <gtest/gtest.h>

#include <deque>

#include "delivery/exchanger_dialogue.h"
#include "platform/connection.h"
#include "platform/tls_context.h"

namespace corvane {
namespace {

// Script tokens besides replies: the connection ends, the TLS handshake succeeds or fails.
const std::string kDrop = "<drop>";
// Taken by StartTls instead of Read, so a script places it right after the "220 go ahead" that
// answers STARTTLS.
const std::string kTlsUp = "<tls up>";
const std::string kTlsFails = "<tls fails>";
// Transcript marks besides writes.
const std::string kConnect = "<connect>";
// Pushed by the callback given to SendMessage, not by a write, so its place in the transcript
// shows when the callback ran.
const std::string kDelivered = "<delivered>";

// Lines joined by "|", the final CR LF left out.
std::string Shown(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    // At the last byte substr yields a single character, so the comparison is simply false there
    // and a lone CR or LF is copied as it is. "RSET\r\nMAIL FROM: <s@x>\r\n" turns into "RSET|MAIL
    // FROM: <s@x>|" before the end is trimmed.
    if (bytes.substr(at, 2) == "\r\n") {
      out += '|';
      ++at;
    } else {
      out += bytes[at];
    }
  }
  if (!out.empty() && out.back() == '|') out.pop_back();
  return out;
}

// Stands in for the socket: replies come off the front of a shared script and writes go to the
// back of a shared transcript. Both are held by reference because one test may open several
// connections, and the second must go on where the first stopped. The ScriptedExchanger that owns
// them therefore has to outlive its links.
class ScriptedLink : public ExchangerLink {
 public:
  ScriptedLink(std::deque<std::string>& script, std::vector<std::string>& sent) : script_(script), sent_(sent) {}

  // One call makes one entry, which is how the rows tell a pipelined envelope ("RSET|MAIL FROM:
  // <s@x>|...") from commands written one at a time.
  void Write(std::string_view bytes) override { sent_.push_back(Shown(bytes)); }
  ExchangerReply Read(const std::string& step) override {
    const std::string text = Next();
    // The text matters: rows for a dropped connection expect it after the step, as in "greeting:
    // Connection Closed Gracefully."
    if (text == kDrop) throw ConnectionError("Connection Closed Gracefully.");
    ExchangerReply reply;
    // The loop has no condition of its own; it ends when AddReplyLine reports a complete reply or
    // when the token has no more lines.
    for (std::size_t from = 0;;) {
      const std::size_t bar = text.find('|', from);
      // AddReplyLine runs before the test for a missing bar, so the last line is added too. For
      // "250-mx|250 STARTTLS" the first bar is at 6, giving "250-mx", and the next round starts at
      // 7. There bar is npos, the length is larger than what remains, and substr takes the rest.
      if (AddReplyLine(reply, text.substr(from, bar - from), step) || bar == std::string::npos) return reply;
      from = bar + 1;
    }
  }
  ExchangerReply ReadEndOfData(const std::string& step) override { return Read(step); }
  // Constant, so no row here goes through a cancelled wait.
  bool CancelledInGrace() const override { return false; }
  void StartTls(const ExchangerAccount&) override {
    const std::string outcome = Next();
    // Recorded before the throw below, so that a failed handshake shows in the transcript as well
    // as a successful one.
    sent_.push_back(outcome);
    // A different exception from the one for a dropped connection. With an account that does not
    // require TLS, the rows expect it to lead to a new connection on which STARTTLS is offered
    // again but not sent.
    if (outcome == kTlsFails) throw TlsFailed("handshake refused");
    // Catches a script out of step, where an ordinary reply stands in the place of a handshake
    // result.
    EXPECT_EQ(outcome, kTlsUp);
    tls_ = true;
  }
  std::string TlsDescription() const override { return tls_ ? "TLSv1.3 TEST" : ""; }

 private:
  // Removes what it returns, which lets the tests check afterwards that the script is empty and so
  // that no expected reply went unread.
  std::string Next() {
    if (script_.empty()) return kDrop;  // a script that ends is a connection that ends
    std::string next = script_.front();
    script_.pop_front();
    return next;
  }

  std::deque<std::string>& script_;
  std::vector<std::string>& sent_;
  bool tls_ = false;
};

// The replies of every connection in turn, and the transcript of them all.
struct ScriptedExchanger {
  // Copies the replies, since the script is used up while the table row stays const.
  explicit ScriptedExchanger(const std::vector<std::string>& replies) : script(replies.begin(), replies.end()) {}
  ExchangerConnector Connector() {
    // The connector keeps a pointer to this object, which must stay in place for as long as the
    // connector or a link made by it is in use.
    return [this] {
      // Marked once per connection, so a reconnect is visible in the transcript as a second mark.
      sent.push_back(kConnect);
      return std::make_unique<ScriptedLink>(script, sent);
    };
  }
  std::deque<std::string> script;
  std::vector<std::string> sent;
};

enum class Account { kPlain, kLogin, kTls, kRequireTls };

// Filled by position in the tables. Trailing members have defaults, so a row stops at the last one
// that differs: {kDone, "", {"a@x"}} expects no deferred or refused recipients and no answered
// QUIT.
struct Expected {
  SendOutcome outcome;
  // Made of the step and what went wrong, as in "DATA: 451 not now". A connection lost while the
  // reply to RCPT is read is expected under the MAIL FROM step.
  std::string failure;  // SendResult::Describe(), empty when nothing failed
  // Recipients of a message that was taken, not merely those whose RCPT got a 250: when DATA or
  // the end line is refused, the rows expect this to be empty.
  std::vector<std::string> accepted = {};
  std::vector<std::string> deferred = {};
  std::vector<std::string> refused = {};
  // True in the rows that fail before the envelope: at the greeting, at HELO, at login or at a
  // required STARTTLS. From RSET onwards a failure concerns the message, and the rows expect
  // false.
  bool unavailable = false;
  // False both when QUIT is not sent and when the connection drops before its reply, as in
  // DropAtQuitStillDelivered.
  bool quit_answered = false;
};

struct Row {
  std::string name;
  // One reply per command even when the commands share a write: the pipelined write with two
  // recipients carries five commands and uses five replies.
  std::vector<std::string> replies;  // each reply's lines joined by "|", or a script token
  std::vector<std::string> sent;     // each write, or a transcript mark
  Expected expected;
  std::vector<std::string> recipients = {"a@x"};
  // Comes after the recipients, so a row that sets the account has to spell out the recipients as
  // well, even the default {"a@x"}.
  Account account = Account::kPlain;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the object.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

ExchangerAccount AccountFor(Account kind) {
  ExchangerAccount account;
  account.host = "mx.example";
  account.port = 25;
  if (kind == Account::kLogin) {
    account.user = "u";
    account.password = "p";
  }
  // Both TLS kinds get a client context; only require_tls below tells them apart. kTls may carry
  // on in the clear when TLS fails, while kRequireTls must give up, as RequiredTlsNotOffered
  // expects.
  if (kind == Account::kTls || kind == Account::kRequireTls) account.tls = TlsContext::ForClient(TlsVerify::kNone);
  account.require_tls = kind == Account::kRequireTls;
  return account;
}

// Keeps the order and drops the reply texts, so the rows compare who was deferred or refused and
// not what was said to them.
std::vector<std::string> Addresses(const std::vector<RecipientReply>& replies) {
  std::vector<std::string> out;
  for (const auto& r : replies) out.push_back(r.address);
  return out;
}

class ExchangerDialogueTest : public ::testing::TestWithParam<Row> {};

TEST_P(ExchangerDialogueTest, SendsAndDecidesAsScripted) {
  const Row& row = GetParam();
  ScriptedExchanger exchanger(row.replies);
  const ExchangerConnector connect = exchanger.Connector();
  std::vector<std::string>& sent = exchanger.sent;
  const std::deque<std::string>& script = exchanger.script;
  // The source holds only the text; the dialogue adds the end line, so the rows expect the write
  // "hi|.".
  TextMessageSource message("hi\r\n");
  // The callback writes into the same transcript as the link. A row with kDelivered between "hi|."
  // and "QUIT" thus proves that delivery is reported after the text was taken and before the
  // connection is closed.
  SendResult result = SendMessage(connect, AccountFor(row.account), "s@x", row.recipients, message,
                                  [&](const SendResult&) { sent.push_back(kDelivered); });

  EXPECT_EQ(sent, row.sent);
  // Comparing writes alone would miss a dialogue that stops reading early; a reply left in the
  // script shows it.
  EXPECT_TRUE(script.empty()) << "replies left unread: " << ::testing::PrintToString(script);
  const Expected& e = row.expected;
  EXPECT_EQ(result.outcome, e.outcome);
  // An empty step means nothing failed, and Describe is then not called.
  EXPECT_EQ(result.step.empty() ? "" : result.Describe(), e.failure);
  EXPECT_EQ(result.accepted, e.accepted);
  EXPECT_EQ(Addresses(result.deferred), e.deferred);
  EXPECT_EQ(Addresses(result.refused), e.refused);
  EXPECT_EQ(result.exchanger_unavailable, e.unavailable);
  EXPECT_EQ(result.quit_answered, e.quit_answered);
}

constexpr auto kDone = SendOutcome::kDelivered;
// Also the expected outcome for a lost connection, a malformed reply and a permanent refusal
// before the envelope, such as a 554 greeting: the fault is then not the message's, and it can be
// tried again.
constexpr auto kLater = SendOutcome::kTemporaryFailure;
constexpr auto kNever = SendOutcome::kPermanentFailure;

// The way in without PIPELINING, and the commands that answer it.
const std::vector<std::string> kOpen = {"220 mx ready", "250 mx"};
// Pairs with kOpen reply for reply: the greeting answers the connection and "250 mx" answers EHLO.
const std::vector<std::string> kOpenSent = {kConnect, "EHLO Corvane"};
// A hyphen after the code means more lines follow and a space marks the last one, so PIPELINING is
// found only if the whole reply is read.
const std::string kPipelining = "250-mx|250-PIPELINING|250 8BITMIME";

// Lets a row be put together from shared pieces such as kOpen and its own replies, in the order
// given.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// With no recipient accepted, one deferral outweighs the refusals: 550 for a@x and 452 for b@x
// give kLater, quoting the 452, whereas 550 and 553 give kNever, quoting the first. RSET normally
// follows a refusal, but not once a pipelined DATA has drawn a 354: the exchanger then reads
// whatever comes as message text, so the row expects neither RSET nor QUIT. An address that could
// alter the command is refused before any connection is made, hence the empty script and
// transcript.
const Row kRows[] = {
    {"PlainSuccess",
     Join({kOpen, {"250 reset", "250 sender ok", "250 ok", "354 go on", "250 queued", "221 bye"}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|.", kDelivered, "QUIT"}}),
     {kDone, "", {"a@x"}, {}, {}, false, true}},
    {"PipelinedEnvelopeGoesInOneWriteWhenAMultiLineEhloOffersIt",
     {"220-mx|220 ready", kPipelining, "250 reset", "250 sender ok", "250 ok", "251 forwarded", "354 go on",
      "250 queued", "221 bye"},
     {kConnect, "EHLO Corvane", "RSET|MAIL FROM: <s@x>|RCPT TO:<a@x>|RCPT TO:<b@x>|DATA", "hi|.", kDelivered, "QUIT"},
     {kDone, "", {"a@x", "b@x"}, {}, {}, false, true},
     {"a@x", "b@x"}},
    {"TemporaryGreetingMakesTheExchangerUnavailable",
     {"421 busy", "221 bye"},
     {kConnect, "QUIT"},
     {kLater, "greeting: 421 busy", {}, {}, {}, true, true}},
    {"PermanentGreetingWaitsToo",
     {"554 go away", "221 bye"},
     {kConnect, "QUIT"},
     {kLater, "greeting: 554 go away", {}, {}, {}, true, true}},
    {"EhloRefusedThenHelo",
     {"220 mx ready", "502 no EHLO", "250 hello", "250 reset", "250 sender ok", "250 ok", "354 go on", "250 queued",
      "221 bye"},
     {kConnect, "EHLO Corvane", "HELO Corvane", "RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|.", kDelivered,
      "QUIT"},
     {kDone, "", {"a@x"}, {}, {}, false, true}},
    {"EhloAndHeloRefused",
     {"220 mx ready", "500 no EHLO", "501 no HELO", "221 bye"},
     {kConnect, "EHLO Corvane", "HELO Corvane", "QUIT"},
     {kLater, "HELO Corvane: 501 no HELO", {}, {}, {}, true, true}},
    {"TemporaryRefusalAtMail",
     Join({kOpen, {"250 reset", "451 try later", "250 reset", "221 bye"}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RSET", "QUIT"}}),
     {kLater, "MAIL FROM: <s@x>: 451 try later", {}, {}, {}, false, true}},
    {"PermanentRefusalAtMail",
     Join({kOpen, {"250 reset", "550 not you", "250 reset", "221 bye"}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RSET", "QUIT"}}),
     {kNever, "MAIL FROM: <s@x>: 550 not you", {}, {}, {}, false, true}},
    {"OneRecipientRefusedAndOneDeferredAmongSeveral",
     Join({kOpen,
           {"250 reset", "250 sender ok", "250 ok", "550-5.1.1 no such user|550 5.1.1 really", "450 busy", "354 go on",
            "250 queued", "221 bye"}}),
     Join({kOpenSent,
           {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "RCPT TO:<b@x>", "RCPT TO:<c@x>", "DATA", "hi|.", kDelivered,
            "QUIT"}}),
     {kDone, "", {"a@x"}, {"c@x"}, {"b@x"}, false, true},
     {"a@x", "b@x", "c@x"}},
    {"EveryRecipientRefused",
     Join({kOpen, {"250 reset", "250 sender ok", "550 no", "553 never", "250 reset", "221 bye"}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "RCPT TO:<b@x>", "RSET", "QUIT"}}),
     {kNever, "RCPT TO:<a@x>: 550 no", {}, {}, {"a@x", "b@x"}, false, true},
     {"a@x", "b@x"}},
    {"NobodyTakesItButOneIsDeferred",
     Join({kOpen, {"250 reset", "250 sender ok", "550 no", "452 full", "250 reset", "221 bye"}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "RCPT TO:<b@x>", "RSET", "QUIT"}}),
     {kLater, "RCPT TO:<b@x>: 452 full", {}, {"b@x"}, {"a@x"}, false, true},
     {"a@x", "b@x"}},
    {"PipelinedEveryRecipientRefusedAfter354DropsTheConnection",
     {"220 mx ready", kPipelining, "250 reset", "250 sender ok", "550 no", "354 go on"},
     {kConnect, "EHLO Corvane", "RSET|MAIL FROM: <s@x>|RCPT TO:<a@x>|DATA"},
     {kNever, "RCPT TO:<a@x>: 550 no", {}, {}, {"a@x"}}},
    {"TemporaryRefusalOfData",
     Join({kOpen, {"250 reset", "250 sender ok", "250 ok", "451 not now", "250 reset", "221 bye"}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "RSET", "QUIT"}}),
     {kLater, "DATA: 451 not now", {}, {}, {}, false, true}},
    {"PermanentRefusalOfData",
     Join({kOpen, {"250 reset", "250 sender ok", "250 ok", "554 no data", "250 reset", "221 bye"}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "RSET", "QUIT"}}),
     {kNever, "DATA: 554 no data", {}, {}, {}, false, true}},
    {"TemporaryRefusalAfterTheEndLine",
     Join({kOpen, {"250 reset", "250 sender ok", "250 ok", "354 go on", "451 disk full", "250 reset", "221 bye"}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|.", "RSET", "QUIT"}}),
     {kLater, "end of data: 451 disk full", {}, {}, {}, false, true}},
    {"PermanentRefusalAfterTheEndLine",
     Join({kOpen, {"250 reset", "250 sender ok", "250 ok", "354 go on", "554 spam", "250 reset", "221 bye"}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|.", "RSET", "QUIT"}}),
     {kNever, "end of data: 554 spam", {}, {}, {}, false, true}},
    {"LoginWhenAUserIsSetAndLoginOffered",
     {"220 mx ready", "250-mx|250-AUTH PLAIN LOGIN|250 8BITMIME", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok",
      "250 reset", "250 sender ok", "250 ok", "354 go on", "250 queued", "221 bye"},
     Join({kOpenSent,
           {"AUTH LOGIN", "dQ==", "cA==", "RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|.", kDelivered,
            "QUIT"}}),
     {kDone, "", {"a@x"}, {}, {}, false, true},
     {"a@x"},
     Account::kLogin},
    {"NoLoginWhenNotOffered",
     Join({kOpen, {"250 reset", "250 sender ok", "250 ok", "354 go on", "250 queued", "221 bye"}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|.", kDelivered, "QUIT"}}),
     {kDone, "", {"a@x"}, {}, {}, false, true},
     {"a@x"},
     Account::kLogin},
    {"RefusedLoginNamesNoCredential",
     {"220 mx ready", "250-mx|250 AUTH=LOGIN", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "535 bad", "221 bye"},
     Join({kOpenSent, {"AUTH LOGIN", "dQ==", "cA==", "QUIT"}}),
     {kLater, "AUTH LOGIN password: 535 bad", {}, {}, {}, true, true},
     {"a@x"},
     Account::kLogin},
    {"StartTlsWhenOfferedThenEhloAgain",
     {"220 mx ready", "250-mx|250 STARTTLS", "220 go ahead", kTlsUp, "250 mx", "250 reset", "250 sender ok", "250 ok",
      "354 go on", "250 queued", "221 bye"},
     Join({kOpenSent,
           {"STARTTLS", kTlsUp, "EHLO Corvane", "RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|.", kDelivered,
            "QUIT"}}),
     {kDone, "", {"a@x"}, {}, {}, false, true},
     {"a@x"},
     Account::kTls},
    {"FailedHandshakeIsTriedAgainInTheClear",
     {"220 mx ready", "250-mx|250 STARTTLS", "220 go ahead", kTlsFails, "220 mx ready", "250-mx|250 STARTTLS",
      "250 reset", "250 sender ok", "250 ok", "354 go on", "250 queued", "221 bye"},
     Join({kOpenSent,
           {"STARTTLS", kTlsFails},
           kOpenSent,
           {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|.", kDelivered, "QUIT"}}),
     {kDone, "", {"a@x"}, {}, {}, false, true},
     {"a@x"},
     Account::kTls},
    {"RequiredTlsNotOffered",
     Join({kOpen, {"221 bye"}}),
     Join({kOpenSent, {"QUIT"}}),
     {kLater, "STARTTLS: the exchanger offers no STARTTLS", {}, {}, {}, true, true},
     {"a@x"},
     Account::kRequireTls},
    {"DropAtTheGreeting", {kDrop}, {kConnect}, {kLater, "greeting: Connection Closed Gracefully.", {}, {}, {}, true}},
    {"DropInTheEnvelopeSendsNoQuit",
     Join({kOpen, {"250 reset", "250 sender ok", kDrop}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>"}}),
     {kLater, "MAIL FROM: <s@x>: Connection Closed Gracefully."}},
    {"DropBeforeTheEndLineIsAnswered",
     Join({kOpen, {"250 reset", "250 sender ok", "250 ok", "354 go on", kDrop}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|."}}),
     {kLater, "end of data: Connection Closed Gracefully."}},
    {"DropAtQuitStillDelivered",
     Join({kOpen, {"250 reset", "250 sender ok", "250 ok", "354 go on", "250 queued", kDrop}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|.", kDelivered, "QUIT"}}),
     {kDone, "", {"a@x"}}},
    {"MalformedReplyEndsTheDialogueWithoutQuit",
     Join({kOpen, {"250 reset", "hello"}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>"}}),
     {kLater, "MAIL FROM: <s@x>: malformed reply: hello"}},
    {"AnAddressThatCouldChangeTheCommandIsNeverSent",
     {},
     {},
     {kNever, "RCPT TO:<a@x> NOTIFY=NEVER>: not sent: the address could change the command"},
     {"a@x> NOTIFY=NEVER"}},
};

// Test names come from the rows, so a row's name must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ExchangerDialogueTest, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return row.param.name; });

// Messages one after another over a connection kept between them.
struct KeptRow {
  std::string name;
  // AccountFor builds a new account for each message, so reusing a connection has to rest on equal
  // settings and not on the same object.
  std::vector<Account> sends;        // one message each, in turn
  std::vector<std::string> replies;  // for all of them
  std::vector<std::string> sent;     // all writes and marks, the closing QUIT included
  // One entry per element of sends, in the same order.
  std::vector<SendOutcome> outcomes;
};

void PrintTo(const KeptRow& row, std::ostream* out) { *out << row.name; }

class KeptDialogueTest : public ::testing::TestWithParam<KeptRow> {};

TEST_P(KeptDialogueTest, EachMessageAfterTheFirstBeginsAtItsReset) {
  const KeptRow& row = GetParam();
  ScriptedExchanger exchanger(row.replies);
  const ExchangerConnector connect = exchanger.Connector();
  std::vector<std::string>& sent = exchanger.sent;
  const std::deque<std::string>& script = exchanger.script;
  // Empty until a message leaves its connection here. It is declared after the exchanger and so
  // destroyed before it, which matters because a kept link refers to the exchanger's script and
  // transcript.
  std::unique_ptr<KeptDialogue> kept;
  std::vector<SendOutcome> outcomes;
  for (Account account : row.sends) {
    TextMessageSource message("hi\r\n");
    // Passing &kept lets SendMessage leave its connection open for the next round. Without that
    // argument, as in the other test, the QUIT belongs to the message itself.
    outcomes.push_back(SendMessage(
                           connect, AccountFor(account), "s@x", {"a@x"}, message,
                           [&](const SendResult&) { sent.push_back(kDelivered); }, &kept)
                           .outcome);
  }
  // Sends the QUIT that the messages left out. Where the last connection was lost, as in
  // AConnectionLostAfterTheTextIsNeverSentAgain, the row expects no QUIT here.
  EndKeptDialogue(kept);
  EXPECT_EQ(sent, row.sent);
  EXPECT_TRUE(script.empty()) << "replies left unread: " << ::testing::PrintToString(script);
  EXPECT_EQ(outcomes, row.outcomes);
}

// Five replies against six entries in kTakenSent, since kDelivered is a mark and gets no answer.
// The sequence starts at RSET, so it fits both a fresh connection after kOpen and a kept one,
// which needs no second EHLO.
const std::vector<std::string> kTaken = {"250 reset", "250 sender ok", "250 ok", "354 go on", "250 queued"};
const std::vector<std::string> kTakenSent = {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|.", kDelivered};

// What decides is whether the text has gone out. A kept connection found dead at RSET or MAIL FROM
// is replaced and the same message starts over, because the exchanger cannot have taken it. After
// "hi|." it may have, and sending again could deliver twice, so the outcome is kLater with no
// second connection. A connection is kept after a refusal only if the RSET that follows is
// accepted; a 503 or a drop there makes the next message connect anew. A different account ends
// the kept connection with QUIT before connecting.
const KeptRow kKeptRows[] = {
    {"OneConnectionAndOneQuitForAll",
     {Account::kPlain, Account::kPlain, Account::kPlain},
     Join({kOpen, kTaken, kTaken, kTaken, {"221 bye"}}),
     Join({kOpenSent, kTakenSent, kTakenSent, kTakenSent, {"QUIT"}}),
     {kDone, kDone, kDone}},
    {"AConnectionTheExchangerDroppedIsOpenedAnewForTheSameMessage",
     {Account::kPlain, Account::kPlain},
     Join({kOpen, kTaken, {kDrop}, kOpen, kTaken, {"221 bye"}}),
     Join({kOpenSent, kTakenSent, {"RSET"}, kOpenSent, kTakenSent, {"QUIT"}}),
     {kDone, kDone}},
    {"AClosingReplyToTheResetOpensANewOne",
     {Account::kPlain, Account::kPlain},
     Join({kOpen, kTaken, {"421 closing", kDrop}, kOpen, kTaken, {"221 bye"}}),
     Join({kOpenSent, kTakenSent, {"RSET", "MAIL FROM: <s@x>"}, kOpenSent, kTakenSent, {"QUIT"}}),
     {kDone, kDone}},
    {"ARefusedMessageLeavesTheConnectionInStepForTheNext",
     {Account::kPlain, Account::kPlain},
     Join({kOpen, {"250 reset", "451 try later", "250 reset"}, kTaken, {"221 bye"}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RSET"}, kTakenSent, {"QUIT"}}),
     {kLater, kDone}},
    // Replies that may still come would answer the next message's commands.
    {"AResetLeftUnansweredEndsTheConnection",
     {Account::kPlain, Account::kPlain},
     Join({kOpen, {"250 reset", "451 try later", kDrop}, kOpen, kTaken, {"221 bye"}}),
     Join({kOpenSent, {"RSET", "MAIL FROM: <s@x>", "RSET"}, kOpenSent, kTakenSent, {"QUIT"}}),
     {kLater, kDone}},
    {"AResetRefusedAfterTheDataEndsTheConnection",
     {Account::kPlain, Account::kPlain},
     Join({kOpen,
           {"250 reset", "250 sender ok", "250 ok", "354 go on", "452 no room", "503 bad sequence"},
           kOpen,
           kTaken,
           {"221 bye"}}),
     Join({kOpenSent,
           {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|.", "RSET"},
           kOpenSent,
           kTakenSent,
           {"QUIT"}}),
     {kLater, kDone}},
    {"AConnectionLostAfterTheTextIsNeverSentAgain",
     {Account::kPlain, Account::kPlain},
     Join({kOpen, kTaken, {"250 reset", "250 sender ok", "250 ok", "354 go on", kDrop}}),
     Join({kOpenSent, kTakenSent, {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|."}}),
     {kDone, kLater}},
    {"AClosingReplyAfterTheTextEndsTheConnection",
     {Account::kPlain, Account::kPlain},
     Join({kOpen,
           {"250 reset", "250 sender ok", "250 ok", "354 go on", "421 shutting down", kDrop},
           kOpen,
           kTaken,
           {"221 bye"}}),
     Join({kOpenSent,
           {"RSET", "MAIL FROM: <s@x>", "RCPT TO:<a@x>", "DATA", "hi|.", "RSET"},
           kOpenSent,
           kTakenSent,
           {"QUIT"}}),
     {kLater, kDone}},
    {"AnotherAccountEndsTheKeptConnectionFirst",
     {Account::kPlain, Account::kLogin},
     Join({kOpen,
           kTaken,
           {"221 bye", "220 mx ready", "250-mx|250 AUTH LOGIN", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok"},
           kTaken,
           {"221 bye"}}),
     Join({kOpenSent,
           kTakenSent,
           {"QUIT", kConnect, "EHLO Corvane", "AUTH LOGIN", "dQ==", "cA=="},
           kTakenSent,
           {"QUIT"}}),
     {kDone, kDone}},
};

// The prefix can be the same as above because the fixture's name is part of the full test name.
INSTANTIATE_TEST_SUITE_P(Rows, KeptDialogueTest, ::testing::ValuesIn(kKeptRows),
                         [](const auto& row) { return row.param.name; });

// An exchanger that never ends its reply is cut off, as a malformed one is: the sweep and a
// stop never wait on it for ever.
TEST(ExchangerReplyLines, AReplyOfMoreLinesThanTheBoundIsNoReply) {
  ExchangerReply reply;
  // Adds one line less than the bound, none of which ends the reply. With a bound of 3 this would
  // be two lines, and "250 last" below the third.
  for (std::size_t i = 0; i + 1 < kMaxReplyLines; ++i) EXPECT_FALSE(AddReplyLine(reply, "250-more", "EHLO"));
  EXPECT_TRUE(AddReplyLine(reply, "250 last", "EHLO")) << "the bound itself is a reply";
  ExchangerReply endless;
  // Fills the reply exactly to the bound with lines that all promise another. None of these calls
  // may throw yet; an exception here would fail the test before the check below.
  for (std::size_t i = 0; i < kMaxReplyLines; ++i) AddReplyLine(endless, "250-more", "EHLO");
  // The first line past the bound has to throw, although it is well formed in itself.
  EXPECT_THROW(AddReplyLine(endless, "250-more", "EHLO"), DialogueError);
}

}  // namespace

}  // namespace corvane
