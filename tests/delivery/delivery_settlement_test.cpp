// What a send's outcome, or a read failure, makes of a spool file, without an exchanger.
// The sweep carrying these out against a real exchanger is proved in delivery_sweep_test.
#include <gtest/gtest.h>

#include <cerrno>

#include "delivery/delivery_settlement.h"

namespace corvane {
namespace {

using Fate = SpoolFileFate;
using Status = SpoolFileStatus;

// The input half of a table row, which ResultOf turns into the SendResult that SettleSend judges.
// The rows fill it by position and leave out trailing fields that keep their defaults, so {kDone,
// "", "", {"a@x"}, {}, {}, true} sets quit_answered. Moving a field, or adding one anywhere but at
// the end, changes what the rows mean, and two neighbouring flags swapped would still compile.
struct Sent {
  SendOutcome outcome;
  std::string step;
  std::string reply;
  std::vector<std::string> accepted = {};
  std::vector<RecipientReply> deferred = {};
  std::vector<RecipientReply> refused = {};
  bool quit_answered = false;
  bool cancelled = false;
  bool unavailable = false;
};

// Copies by field name, so the rows depend on the order of Sent and not on that of SendResult. A
// field added to SendResult keeps its own default in these tests until it is copied here as well.
SendResult ResultOf(const Sent& s) {
  SendResult r;
  r.outcome = s.outcome;
  r.step = s.step;
  r.reply = s.reply;
  r.accepted = s.accepted;
  r.deferred = s.deferred;
  r.refused = s.refused;
  r.quit_answered = s.quit_answered;
  r.cancelled = s.cancelled;
  r.exchanger_unavailable = s.unavailable;
  return r;
}

// The first four fields are the case and its input, the rest is the whole expected Settlement of a
// send. Rows are filled by position here too, and said and reason are neighbours of the same type:
// said is expected where the file waits, reason where it is put aside.
struct SendRow {
  std::string name;
  Sent sent;
  // The number of recipients this send was for. In the rows that list recipients it is the sum of
  // the three lists, as in 3 for one accepted, one deferred and one refused.
  std::size_t asked;
  // True when an earlier send already reached somebody. It turns the refusal of the last
  // recipients from kPutAside into kFinished, but a refused sender still puts the file aside.
  bool delivered_before;
  Fate fate;
  Status status;
  std::vector<std::string> refused_said;
  // Whether the refusals must be remembered for later. It is true where recipients were refused
  // and nobody accepted the message, and false where a delivery was made in the same send.
  bool keep_refused;
  std::string said;
  std::string reason;
  bool record_delivery;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of SendRow.
// Without it a failing case would print the bytes of the row instead of its name.
void PrintTo(const SendRow& row, std::ostream* out) { *out << row.name; }

class SettleSendTest : public ::testing::TestWithParam<SendRow> {};

TEST_P(SettleSendTest, DecidesAsTheOutcomeSays) {
  const SendRow& row = GetParam();
  // The decision is made from values alone: no spool file, clock or connection is needed, so each
  // row is a complete case.
  const Settlement s = SettleSend(ResultOf(row.sent), row.asked, row.delivered_before);
  EXPECT_EQ(s.fate, row.fate);
  EXPECT_EQ(s.status, row.status);
  EXPECT_EQ(s.refused_said, row.refused_said);
  EXPECT_EQ(s.keep_refused, row.keep_refused);
  EXPECT_EQ(s.said, row.said);
  EXPECT_EQ(s.reason, row.reason);
  EXPECT_EQ(s.record_delivery, row.record_delivery);
}

constexpr auto kDone = SendOutcome::kDelivered;
constexpr auto kLater = SendOutcome::kTemporaryFailure;
constexpr auto kNever = SendOutcome::kPermanentFailure;
const RecipientReply kBRefused{"b@x", "550 5.1.1 no such user"};
const RecipientReply kCDeferred{"c@x", "450 busy"};
// Spells out the sentence for kBRefused: its address, then its reply in brackets. Both constants
// must be changed together.
const std::string kBRefusedSaid = "not delivered to b@x (550 5.1.1 no such user), refused for good";

// The rows copy the constants above, and objects of one source file are initialised in the order
// they are defined, so those constants must stay above the table. Note the neighbouring cases: a
// deferral with 452 and no stop gives kMoreRecipients and says nothing, while 450, or 452 during a
// stop, gives kWaiting with a sentence. A full delivery is recorded if QUIT was answered or the
// program is stopping.
const SendRow kSendRows[] = {
    {"DeliveredToAllWithQuitAnswered",
     {kDone, "", "", {"a@x"}, {}, {}, true},
     1,
     false,
     Fate::kDisposed,
     Status::kDone,
     {},
     false,
     "",
     "",
     true},
    {"DeliveredToAllButQuitUnansweredKeepsNoRecord",
     {kDone, "", "", {"a@x"}},
     1,
     false,
     Fate::kDisposed,
     Status::kDone,
     {},
     false,
     "",
     "",
     false},
    {"DeliveredToAllAsTheProgramStopsIsRecorded",
     {kDone, "", "", {"a@x"}, {}, {}, false, true},
     1,
     false,
     Fate::kDisposed,
     Status::kDone,
     {},
     false,
     "",
     "",
     true},
    {"DeliveredWithSomeRefusedNamesThemAndDisposes",
     {kDone, "", "", {"a@x"}, {}, {kBRefused}, true},
     2,
     false,
     Fate::kDisposed,
     Status::kDone,
     {kBRefusedSaid},
     false,
     "",
     "",
     true},
    {"PartlyDeliveredWaitsForTheDeferred",
     {kDone, "", "", {"a@x"}, {kCDeferred}, {kBRefused}, true},
     3,
     false,
     Fate::kWaits,
     Status::kWaiting,
     {kBRefusedSaid},
     false,
     "delivered to 1 recipients; it waits in the spool for c@x (450 busy)",
     "",
     false},
    {"TooManyRecipientsGoInAnotherTransactionAtOnce",
     {kDone, "", "", {"a@x"}, {{"c@x", "452 4.5.3 too many"}}, {}, true},
     2,
     false,
     Fate::kWaits,
     Status::kMoreRecipients,
     {},
     false,
     "",
     "",
     false},
    {"TooManyRecipientsWaitWhenTheProgramStops",
     {kDone, "", "", {"a@x"}, {{"c@x", "452 too many"}}, {}, false, true},
     2,
     false,
     Fate::kWaits,
     Status::kWaiting,
     {},
     false,
     "delivered to 1 recipients; it waits in the spool for c@x (452 too many)",
     "",
     false},
    {"AControlCharacterInAReplyIsShownAsAQuestionMark",
     {kDone, "", "", {"a@x"}, {{"c@x", "450 bad\rline"}}, {}, true},
     2,
     false,
     Fate::kWaits,
     Status::kWaiting,
     {},
     false,
     "delivered to 1 recipients; it waits in the spool for c@x (450 bad?line)",
     "",
     false},
    {"TemporaryFailureWaits",
     {kLater, "MAIL FROM: <s@x>", "451 later"},
     1,
     false,
     Fate::kWaits,
     Status::kWaiting,
     {},
     false,
     "not delivered, it waits in the spool: MAIL FROM: <s@x>: 451 later",
     "",
     false},
    {"UnavailableExchangerHoldsTheTick",
     {kLater, "greeting", "421 busy", {}, {}, {}, false, false, true},
     1,
     true,
     Fate::kWaits,
     Status::kExchangerUnavailable,
     {},
     false,
     "not delivered, it waits in the spool: greeting: 421 busy",
     "",
     false},
    {"StopSaysNothing",
     {kLater, "connect", "stopped: the program is ending", {}, {}, {}, false, true, true},
     1,
     false,
     Fate::kWaits,
     Status::kCancelled,
     {},
     false,
     "",
     "",
     false},
    {"NobodyTakesItNowButTheRefusedAreKept",
     {kLater, "RCPT TO:<c@x>", "450 busy", {}, {kCDeferred}, {kBRefused}},
     2,
     false,
     Fate::kWaits,
     Status::kWaiting,
     {kBRefusedSaid},
     true,
     "not delivered, it waits in the spool: RCPT TO:<c@x>: 450 busy",
     "",
     false},
    {"PermanentFailureAfterTheEndLinePutsItAside",
     {kNever, "end of data", "554 spam"},
     1,
     false,
     Fate::kPutAside,
     Status::kDone,
     {},
     false,
     "",
     "refused: end of data: 554 spam",
     false},
    {"EveryRecipientRefusedPutsItAsideNamingTheRefusalOnce",
     {kNever, "RCPT TO:<b@x>", "550 5.1.1 no such user", {}, {}, {kBRefused}},
     1,
     false,
     Fate::kPutAside,
     Status::kDone,
     {},
     true,
     "",
     "refused: RCPT TO:<b@x>: 550 5.1.1 no such user",
     false},
    {"TheLastOnesRefusedAfterEarlierDeliveriesFinishesIt",
     {kNever, "RCPT TO:<b@x>", "550 5.1.1 no such user", {}, {}, {kBRefused}},
     1,
     true,
     Fate::kFinished,
     Status::kDone,
     {kBRefusedSaid},
     true,
     "",
     "",
     false},
    {"APermanentRefusalOfTheSenderAfterEarlierDeliveriesStillPutsItAside",
     {kNever, "MAIL FROM: <s@x>", "550 not you"},
     1,
     true,
     Fate::kPutAside,
     Status::kDone,
     {},
     false,
     "",
     "refused: MAIL FROM: <s@x>: 550 not you",
     false},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, SettleSendTest, ::testing::ValuesIn(kSendRows),
                         [](const auto& row) { return row.param.name; });

// Only the exchanger's 250 to the end line lets a message leave the spool as delivered, and
// a failure that may pass never moves it at all, whatever else the result says.
TEST(SettleSendRule, OnlyA250DisposesAndATemporaryFailureNeverMovesTheFile) {
  // kDelivered is left out, as it is the one outcome that may dispose of the file.
  for (SendOutcome outcome : {kLater, kNever}) {
    // Five independent flags give 2^5 = 32 combinations, some of which no real send would produce.
    // Flags 19, for example, is 16 + 2 + 1: delivered before, with c@x deferred and b@x refused.
    for (int flags = 0; flags < 32; ++flags) {
      Sent sent{outcome, "DATA", outcome == kLater ? "451 later" : "554 no"};
      if (flags & 1) sent.refused = {kBRefused};
      if (flags & 2) sent.deferred = {kCDeferred};
      sent.cancelled = (flags & 4) != 0;
      sent.unavailable = (flags & 8) != 0;
      const bool delivered_before = (flags & 16) != 0;
      // The count stays 1 even where flags 3 lists two recipients, so these rules must hold when
      // the numbers do not add up.
      const Settlement s = SettleSend(ResultOf(sent), 1, delivered_before);
      SCOPED_TRACE(::testing::Message() << "outcome " << static_cast<int>(outcome) << " flags " << flags);
      EXPECT_NE(s.fate, Fate::kDisposed);
      EXPECT_FALSE(s.record_delivery);
      // For a permanent failure the fate is left open here, since it depends on who was refused
      // and what was delivered before. The table pins those cases.
      if (outcome == kLater) {
        EXPECT_EQ(s.fate, Fate::kWaits);
      }
      // Finishing treats the message as delivered, which is true only if somebody got it in an
      // earlier send.
      if (s.fate == Fate::kFinished) {
        EXPECT_TRUE(delivered_before);
      }
    }
  }
}

// One read failure: errno and the count of failed ticks so far, then the expected decision and the
// count afterwards.
struct UnreadableRow {
  std::string name;
  int error;
  int ticks_before;
  Fate fate;
  Status status;
  std::string said;
  std::string reason;
  int ticks_after;
};

void PrintTo(const UnreadableRow& row, std::ostream* out) { *out << row.name; }

class SettleUnreadableTest : public ::testing::TestWithParam<UnreadableRow> {};

TEST_P(SettleUnreadableTest, DecidesByTheErrorAndTheTicks) {
  const UnreadableRow& row = GetParam();
  // The text "why" stands for the description of the error. The rows show where it ends up: in
  // said while the file waits, in reason when it is put aside, and nowhere when the file is gone.
  const Settlement s = SettleUnreadable(row.error, row.ticks_before, "why");
  EXPECT_EQ(s.fate, row.fate);
  EXPECT_EQ(s.status, row.status);
  EXPECT_EQ(s.said, row.said);
  EXPECT_EQ(s.reason, row.reason);
  // The count comes back with the decision. A passing error hands it back unchanged, a lasting one
  // adds one, and an ended case returns 0.
  EXPECT_EQ(s.unreadable_ticks, row.ticks_after);
  EXPECT_FALSE(s.record_delivery);
}

// The limit is five tries, counting the present one. With EACCES, 3 earlier ticks make this the
// 4th and the file waits; 4 make it the 5th and it is put aside. EIO and ENOSPC can pass by
// themselves, so they leave the count alone, and ENOENT means there is no file left to decide
// about.
const UnreadableRow kUnreadableRows[] = {
    {"GoneMeanwhile", ENOENT, 3, Fate::kGone, Status::kDone, "", "", 0},
    {"PassingErrorWaitsUncounted", EIO, 0, Fate::kWaits, Status::kWaiting, "not delivered, it waits in the spool: why",
     "", 0},
    {"PassingErrorKeepsTheCount", ENOSPC, 3, Fate::kWaits, Status::kWaiting,
     "not delivered, it waits in the spool: why", "", 3},
    {"LastingErrorIsCounted", EACCES, 0, Fate::kWaits, Status::kWaiting, "cannot be read (1 of 5 tries): why", "", 1},
    {"LastingErrorJustUnderTheLimitWaits", EACCES, 3, Fate::kWaits, Status::kWaiting,
     "cannot be read (4 of 5 tries): why", "", 4},
    {"LastingErrorAtTheLimitPutsItAside", EACCES, 4, Fate::kPutAside, Status::kDone, "", "unreadable: why", 0},
};

// The prefix Rows can be used again because it belongs to another test suite.
INSTANTIATE_TEST_SUITE_P(Rows, SettleUnreadableTest, ::testing::ValuesIn(kUnreadableRows),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace corvane
