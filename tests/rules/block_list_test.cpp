/*
 * Drives a BlockList against DNS servers scripted on loopback and checks what each screening
 * leaves behind: the verdict, the good and spam lists, the activity lines, the status line and the
 * number of questions the server saw. The query count is the main witness, because a verdict alone
 * cannot tell a fresh lookup from a remembered one. Three kinds of memory are kept apart: the spam
 * list spares a lookup, the good list does not, and a DNS answer spares one only until it expires.
 * Time is moved by hand where answers age, while real delays make lookups overlap with a stop, a
 * clearing or each other.
 */
#include "rules/block_list.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "platform/connection.h"
#include "support/child_process.h"
#include "support/manual_steady_clock.h"
#include "support/records_fixture.h"
#include "support/scripted_dns.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::BlockListAnswers;
using testing::DnsReplyFor;
using testing::ManualSteadyClock;
using testing::QuestionName;
using testing::ScriptedDns;
using testing::WithSoa;

// Four decimal parts of 0 to 255 and nothing around them. The bad values each break one rule: too
// few or too many parts, 256, an empty part, a trailing blank, a sign, or a part of four digits
// such as 0004.
TEST(BlockListText, DottedQuadAndReversal) {
  for (const char* good : {"192.0.2.77", "0.0.0.0", "255.255.255.255"}) EXPECT_TRUE(IsDottedQuad(good)) << good;
  for (const char* bad : {"1.2.3", "1.2.3.256", "1.2.3.4.5", "a.b.c.d", "1..2.3", "1.2.3.4 ", "", "1.2.3.0004",
                          "1.2.3.4;rm", "-1.2.3.4"}) {
    EXPECT_FALSE(IsDottedQuad(bad)) << bad;
  }
  // The octets swap order but keep their digits, which gives the form a block list's DNS name
  // begins with.
  EXPECT_EQ(ReverseIp("192.0.2.77"), "77.2.0.192");
}

// A DNS server on loopback that lists 192.0.2.77.
class BlockListTest : public testing::RecordsFixture {
 protected:
  static ResolverConfig Servers(std::vector<unsigned> ports, std::chrono::milliseconds timeout = 5s, int attempts = 2) {
    ResolverConfig config;
    for (unsigned port : ports) config.servers.push_back({"127.0.0.1", port});
    config.timeout = timeout;
    config.attempts = attempts;
    return config;
  }
  // gtest builds a new fixture for each test, so the query count starts at zero in every one.
  ScriptedDns dns_{BlockListAnswers({"192.0.2.77"})};
  ManualSteadyClock steady_;
};

TEST_F(BlockListTest, ListedClientJoinsTheSpamListAndIsNotLookedUpAgain) {
  // The second argument is the signal that cuts the sessions' lookups short; nullptr here means
  // nothing can stop them.
  BlockList list(Servers({dns_.Port()}), nullptr, stamps_, model_);
  EXPECT_TRUE(list.ScreenClientIp("192.0.2.77"));
  EXPECT_EQ(list.SpamIps(), std::vector<std::string>{"192.0.2.77"});
  EXPECT_EQ(list.Activity(), std::vector<std::string>{t_ + " - 192.0.2.77 (new)"});
  EXPECT_EQ(list.NewSpamLabel(), "Last new Spam IP: " + t_);
  EXPECT_EQ(list.StatusLine(), "1 SpamCop Checks. Last: " + t_ + "  IP := 192.0.2.77 <Spam>");

  // Now the spam list itself answers: neither count moves, and the activity gains a line on top
  // without "(new)", since nothing was added.
  EXPECT_TRUE(list.ScreenClientIp("192.0.2.77"));
  EXPECT_EQ(list.LookupCount(), 1);
  EXPECT_EQ(dns_.Queries(), 1);
  EXPECT_EQ(list.Activity(), (std::vector<std::string>{t_ + " - 192.0.2.77", t_ + " - 192.0.2.77 (new)"}));
}

TEST_F(BlockListTest, ConcurrentLookupsOfOneListedClientAddItOnce) {
  // The 200 ms delay holds back every reply, so all six sessions are past the spam list check
  // before the first of them can add the address.
  ScriptedDns slow(BlockListAnswers({"192.0.2.77"}), 200ms);
  BlockList list(Servers({slow.Port()}), nullptr, stamps_, model_);
  std::vector<std::thread> sessions;
  for (int i = 0; i < 6; ++i) sessions.emplace_back([&] { EXPECT_TRUE(list.ScreenClientIp("192.0.2.77")); });
  for (auto& t : sessions) t.join();
  EXPECT_EQ(list.SpamIps(), std::vector<std::string>{"192.0.2.77"}) << "one line, one count";
  auto activity = list.Activity();
  ASSERT_EQ(activity.size(), 6u);
  // Whichever session adds the address first writes the "(new)" line; the other five find it
  // already there when their reply comes and write the plain one.
  EXPECT_EQ(std::count(activity.begin(), activity.end(), t_ + " - 192.0.2.77 (new)"), 1);
  EXPECT_EQ(slow.Queries(), 6) << "the lookups ran side by side, none waited for another";
}

// The server's NXDOMAIN carries no SOA, so its answer is not kept.
TEST_F(BlockListTest, UnlistedClientIsAddedToTheGoodListOnceAndLookedUpEveryTime) {
  // Being on the good list does not spare a client the next lookup: the second screening asks
  // again and only the duplicate list entry is avoided.
  BlockList list(Servers({dns_.Port()}), nullptr, stamps_, model_);
  EXPECT_FALSE(list.ScreenClientIp("198.51.100.1"));
  EXPECT_FALSE(list.ScreenClientIp("198.51.100.1"));
  EXPECT_EQ(list.GoodIps(), std::vector<std::string>{"198.51.100.1"});
  EXPECT_EQ(list.LookupCount(), 2);
  EXPECT_EQ(dns_.Queries(), 2);
  EXPECT_EQ(list.StatusLine(), "2 SpamCop Checks. Last: " + t_ + "  IP := 198.51.100.1");
}

TEST_F(BlockListTest, AGoodClientNamedLaterMovesToTheSpamList) {
  BlockList list(Servers({dns_.Port()}), nullptr, stamps_, model_);
  // Put on the good list without a lookup, so the screening below finds the address there when DNS
  // names it. An address must not stand on both lists.
  list.AddGoodIp("192.0.2.77");
  EXPECT_TRUE(list.ScreenClientIp("192.0.2.77"));
  EXPECT_TRUE(list.GoodIps().empty());
  EXPECT_EQ(list.SpamIps().size(), 1u);
}

TEST_F(BlockListTest, ListedExactlyWhenAnAnswerRecordIs127002) {
  // The lengths are given because the bytes contain zeros; built from the bare literal, a string
  // would end at the first one. The alias is x.example in DNS wire form: 1+1 bytes for "x", 1+7
  // for "example" and the closing zero make 11.
  const std::string listed("\x7F\0\0\2", 4), other("\x7F\0\0\3", 4), alias("\1x\7example\0", 11);
  struct Case {
    const char* what;
    ScriptedDns::Maker make;
    bool listed;
  } cases[] = {
      {"127.0.0.2",
       [&](const std::string& q) {
         // 0x8180 is a reply with recursion desired and available and result code 0. Each pair is
         // a record type and its data, type 1 being an IPv4 address.
         return DnsReplyFor(q, 0x8180, {{1, listed}});
       },
       true},
      {"127.0.0.2 second",
       [&](const std::string& q) {
         return DnsReplyFor(q, 0x8180, {{1, other}, {1, listed}});
       },
       true},
      {"after an alias",
       [&](const std::string& q) {
         // Type 5 is a CNAME. It must be stepped over, not taken as the end of the search or read
         // as an address.
         return DnsReplyFor(q, 0x8180, {{5, alias}, {1, listed}});
       },
       true},
      {"127.0.0.3",
       [&](const std::string& q) {
         return DnsReplyFor(q, 0x8180, {{1, other}});
       },
       false},
      {"NXDOMAIN", [&](const std::string& q) { return DnsReplyFor(q, 0x8183, {}); }, false},
      {"only beside the answers",
       [&](const std::string& q) {
         std::string r = DnsReplyFor(q, 0x8180, {{1, listed}});
         // Bytes 6 and 7 of the header count the answers, 10 and 11 the additional records, high
         // byte first. The record's own bytes stay the same; only the section they belong to
         // changes.
         r[7] = 0;   // no answer
         r[11] = 1;  // one additional record
         return r;
       },
       false},
      {"a server failure",
       [&](const std::string& q) {
         return DnsReplyFor(q, 0x8182, {{1, listed}});
       },
       false},
      {"another identifier",
       [&](const std::string& q) {
         std::string r = DnsReplyFor(q, 0x8180, {{1, listed}});
         // XOR with a value other than zero changes the byte whatever the identifier was, so the
         // reply can never match by chance.
         r[0] = static_cast<char>(r[0] ^ 0x55);
         return r;
       },
       false},
      {"a query, not a reply",
       [&](const std::string& q) {
         // The same flags without the top bit 0x8000, which marks a reply.
         return DnsReplyFor(q, 0x0180, {{1, listed}});
       },
       false},
      {"cut short",
       [&](const std::string& q) {
         // The header takes 12 bytes and the question for this name 31, so 40 bytes end inside the
         // question and the answer count promises a record that is not there.
         return DnsReplyFor(q, 0x8180, {{1, listed}}).substr(0, 40);
       },
       false},
      {"truncated (TC)",
       [&](const std::string& q) {
         // 0x0200 is the truncation bit. The record is complete and readable, yet a reply that
         // declares itself incomplete does not count.
         return DnsReplyFor(q, 0x8380, {{1, listed}});
       },
       false},
      {"another question",
       [&](const std::string& q) {
         std::string r = DnsReplyFor(q, 0x8180, {{1, listed}});
         // Byte 12 is the length of the first label and byte 13 its first character, so "77" turns
         // into "x7" and the question no longer matches the one sent.
         r[13] = 'x';  // the first label's first letter
         return r;
       },
       false},
  };
  for (const Case& c : cases) {
    ScriptedDns dns(c.make);
    // One server and one attempt, so no second reply can alter the verdict of the case.
    BlockList list(Servers({dns.Port()}, 200ms, 1), nullptr, stamps_, model_);
    EXPECT_EQ(list.LookupBlockList("77.2.0.192.bl.spamcop.net"), c.listed) << c.what;
  }
}

TEST_F(BlockListTest, NothingButADottedQuadInTheZoneIsAsked) {
  BlockList list(Servers({dns_.Port()}), nullptr, stamps_, model_);
  // Each name fails on one point: stray characters, three parts instead of four, or a good address
  // under another zone. The query count checked below proves that none left the program.
  for (const char* name : {"evil;touch x.bl.spamcop.net", "1.2.3.bl.spamcop.net", "1.2.3.4.bl.spamcop.org",
                           "$(id).2.3.4.bl.spamcop.net", "1.2.3.4 .bl.spamcop.net"}) {
    EXPECT_FALSE(list.LookupBlockList(name)) << name;
  }
  EXPECT_EQ(list.CheckIp("host.example"), "host.example is no Spam IP!");
  // The text is the same as for an unlisted address, so it does not show whether DNS was asked;
  // the query count does.
  EXPECT_EQ(list.CheckIp("1.2.3.256"), "1.2.3.256 is no Spam IP!");
  EXPECT_EQ(dns_.Queries(), 0);
  EXPECT_EQ(list.CheckIp("192.0.2.77"), "192.0.2.77 is a Spam IP!");
  EXPECT_TRUE(list.SpamIps().empty()) << "the manual test changes no list";
}

TEST_F(BlockListTest, TheOperatorsCheckIsNotCutByTheSessionsStop) {
  CancelSignal sessions_stop;
  sessions_stop.Raise();  // Stop Server lets the sessions' lookups go
  CancelSignal program_end;
  BlockList list(Servers({dns_.Port()}), &sessions_stop, stamps_, model_);
  EXPECT_EQ(list.CheckIp("192.0.2.77", &program_end), "192.0.2.77 is a Spam IP!");
  program_end.Raise();
  // A cut check does not throw but reads as not listed. The earlier positive answer is not reused
  // either, or the text would still call it a Spam IP.
  EXPECT_EQ(list.CheckIp("192.0.2.77", &program_end), "192.0.2.77 is no Spam IP!") << "the program's end ends it";
}

TEST_F(BlockListTest, TheServersAreAskedInOrderAndEveryWaitIsBounded) {
  // A server that never answers, one whose port is closed, one that fails: the next one
  // answers.
  ScriptedDns silent([](const std::string&) { return std::string(); });
  unsigned closed = testing::FreePort(SOCK_DGRAM);
  ScriptedDns failing([](const std::string& q) { return DnsReplyFor(q, 0x8182, {}); });
  // One attempt of 300 ms each: the three servers before the good one cost at most 900 ms
  // together, well under the 3 s allowed below.
  BlockList list(Servers({silent.Port(), closed, failing.Port(), dns_.Port()}, 300ms, 1), nullptr, stamps_, model_);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(list.ScreenClientIp("192.0.2.77"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(silent.Queries(), 1);
  EXPECT_EQ(failing.Queries(), 1);

  // Nobody answers: every round asks every server once, then it counts as not listed.
  BlockList unanswered(Servers({silent.Port()}, 100ms, 3), nullptr, stamps_, model_);
  EXPECT_FALSE(unanswered.ScreenClientIp("198.51.100.1"));
  // One question from the list above plus three attempts at one server here make four.
  EXPECT_EQ(silent.Queries(), 4);
  EXPECT_EQ(unanswered.GoodIps(), std::vector<std::string>{"198.51.100.1"});

  // A stop ends a waiting lookup at once.
  CancelSignal stop;
  // A single wait lasts 60 s here, so a return within 30 s cannot be that timeout running out.
  BlockList stopped(Servers({silent.Port()}, 60s, 2), &stop, stamps_, model_);
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.Raise();
  });
  started = std::chrono::steady_clock::now();
  // The bare lookup reports a stop as false, whereas ScreenClientIp throws, so a caller of this
  // method cannot tell a stop from an unlisted address.
  EXPECT_FALSE(stopped.LookupBlockList("1.0.0.10.bl.spamcop.net"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // The signal stays raised after this, so the screening below is cut as well.
  stopper.join();
  // A session's screening let go so knows nothing: it throws (its session answers for now,
  // never as for a client not listed) and no list learns from it.
  EXPECT_THROW(stopped.ScreenClientIp("198.51.100.9"), Cancelled);
  EXPECT_TRUE(stopped.GoodIps().empty());
  EXPECT_TRUE(stopped.SpamIps().empty());

  // However patient the file, a lookup ends at its total limit.
  ResolverConfig patient = Servers({silent.Port()}, 30s, 5);
  // By attempts alone the lookup could last 5 times 30 s; the total limit overrides that. The 10 s
  // bound below is shorter than even one of those waits.
  patient.total_limit = 300ms;
  BlockList bounded(patient, nullptr, stamps_, model_);
  started = std::chrono::steady_clock::now();
  EXPECT_FALSE(bounded.LookupBlockList("1.0.0.10.bl.spamcop.net"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // No server at all: nothing is asked.
  BlockList none(ResolverConfig{}, nullptr, stamps_, model_);
  EXPECT_FALSE(none.ScreenClientIp("192.0.2.77"));
}

// The spam IP list remembers a listed client on its own; a gateway sharing its lists loses
// it when the shared copy, read whole, no longer holds it. Then the kept answer is all that
// stands between the next RCPT TO and DNS.
// Another gateway's removal of the address: the spam IP list no longer names it, so only a
// kept answer spares the next lookup.
void ForgetTheSpamIps(BlockList& list) {
  // Only the spam list entry goes; the kept DNS answer stays, unlike when a clearing of the shared
  // good list is applied.
  list.SharedSpamIps().ApplyShared({SharedListName::kSpamIps, ListChange::Kind::kRemove, "192.0.2.77"});
}

// At namespace scope, so the makers below can use it without capturing anything.
const std::string kListed("\x7F\0\0\2", 4);

TEST_F(BlockListTest, AnAnswerIsKeptForItsTtlUnderItsCapAndAFailureNotAtAll) {
  struct Case {
    const char* what;
    ScriptedDns::Maker make;
    bool listed;
    // A listed answer lives for its record's TTL, at most 1 h. An unlisted one lives for the
    // smaller of the SOA's TTL and its minimum, at most 5 min: 3600 and 120 give 120 s, 90 and 120
    // give 90 s, a day and a day give 300 s. Without an SOA, or after a failure, nothing is kept.
    std::chrono::seconds kept;  // 0: the next RCPT TO asks again
  } cases[] = {
      {"listed, TTL 30",
       [](const std::string& q) {
         return DnsReplyFor(q, 0x8180, {{1, kListed}}, 30);
       },
       true, 30s},
      {"listed, TTL a day",
       [](const std::string& q) {
         return DnsReplyFor(q, 0x8180, {{1, kListed}}, 86400);
       },
       true, 1h},
      {"listed, TTL 0",
       [](const std::string& q) {
         return DnsReplyFor(q, 0x8180, {{1, kListed}}, 0);
       },
       true, 0s},
      {"NXDOMAIN, SOA minimum 120", [](const std::string& q) { return WithSoa(DnsReplyFor(q, 0x8183, {}), 3600, 120); },
       false, 120s},
      {"NXDOMAIN, SOA TTL 90 below its minimum",
       [](const std::string& q) { return WithSoa(DnsReplyFor(q, 0x8183, {}), 90, 120); }, false, 90s},
      {"NXDOMAIN, SOA minimum a day",
       [](const std::string& q) { return WithSoa(DnsReplyFor(q, 0x8183, {}), 86400, 86400); }, false, 5min},
      {"no A record, SOA minimum 120",
       [](const std::string& q) { return WithSoa(DnsReplyFor(q, 0x8180, {}), 3600, 120); }, false, 120s},
      {"NXDOMAIN without SOA", [](const std::string& q) { return DnsReplyFor(q, 0x8183, {}); }, false, 0s},
      {"a server failure", [](const std::string& q) { return WithSoa(DnsReplyFor(q, 0x8182, {}), 3600, 120); }, false,
       0s},
      {"no reply", [](const std::string&) { return std::string(); }, false, 0s},
  };
  const std::string ip = "192.0.2.77";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedDns dns(c.make);
    // A clock for each case, so the time advanced in one does not age the answers of the next.
    ManualSteadyClock steady;
    BlockList list(Servers({dns.Port()}, 100ms, 1), nullptr, stamps_, model_, nullptr, steady);
    auto screen = [&] {
      // Needed before each screening, or a listed client would be answered from the spam list and
      // the kept answer never tried. The first time there is nothing to remove yet.
      ForgetTheSpamIps(list);
      EXPECT_EQ(list.ScreenClientIp(ip), c.listed);
    };
    screen();
    screen();
    if (c.kept == 0s) {
      EXPECT_EQ(dns.Queries(), 2) << "the second RCPT TO asks again";
    } else {
      EXPECT_EQ(dns.Queries(), 1) << "the second RCPT TO asks nothing";
      // For a TTL of 30 s the clock goes to 29, where the answer still holds, then to 30, where it
      // is already gone. Using the answer at 29 does not prolong it, or the last screening would
      // ask nothing.
      steady.Advance(c.kept - 1s);
      screen();
      EXPECT_EQ(dns.Queries(), 1) << "a second before the answer expires";
      steady.Advance(1s);
      screen();
      EXPECT_EQ(dns.Queries(), 2) << "when it expires";
    }
    EXPECT_EQ(list.LookupCount(), dns.Queries()) << "the count counts the questions asked";
    EXPECT_EQ(list.StatusLine(), std::to_string(dns.Queries()) + " SpamCop Checks. Last: " + t_ + "  IP := " + ip +
                                     (c.listed ? " <Spam>" : ""));
  }
}

TEST_F(BlockListTest, ALookupCutByTheStopIsNotKept) {
  // The TTL of an hour would have the answer kept if it were heard, so an empty store afterwards
  // is due to the stop.
  ScriptedDns slow([](const std::string& q) { return DnsReplyFor(q, 0x8180, {{1, kListed}}, 3600); }, 300ms);
  CancelSignal stop;
  BlockList list(Servers({slow.Port()}), &stop, stamps_, model_, nullptr, steady_);
  // Waits until the question has reached the server, so the stop falls within the 300 ms before
  // the reply and not ahead of the lookup.
  std::thread stopper([&] {
    while (slow.Queries() == 0) std::this_thread::sleep_for(1ms);
    stop.Raise();
  });
  EXPECT_THROW(list.ScreenClientIp("192.0.2.77"), Cancelled);
  stopper.join();
  EXPECT_EQ(list.KeptAnswerCount(), 0u);
  // While the signal is raised every lookup is cut, so it must be cleared before the same list can
  // screen again.
  stop.Clear();  // the server starts again
  EXPECT_TRUE(list.ScreenClientIp("192.0.2.77"));
  EXPECT_EQ(slow.Queries(), 2) << "asked again";
  EXPECT_EQ(list.KeptAnswerCount(), 1u);
}

TEST_F(BlockListTest, EveryClearingForgetsTheKeptAnswers) {
  const struct {
    const char* what;
    std::function<void(BlockList&)> clear;
  } clearings[] = {
      {"Clear IP Lists", [](BlockList& list) { list.ClearIpLists(); }},
      {"the clear-time duty", [](BlockList& list) { list.ClearIpListsForPeriod("2026-12-13T00/24"); }},
      {"another gateway's Clear IP Lists",
       [](BlockList& list) {
         list.SharedGoodIps().ApplyShared({SharedListName::kGoodIps, ListChange::Kind::kClear, ""});
       }},
  };
  // Kept for 300 s, and the clock never moves in this test, so a second question can only come
  // from the clearing.
  auto negative = [](const std::string& q) { return WithSoa(DnsReplyFor(q, 0x8183, {}), 300, 300); };
  for (const auto& c : clearings) {
    SCOPED_TRACE(c.what);
    ScriptedDns dns(negative);
    BlockList list(Servers({dns.Port()}), nullptr, stamps_, model_, nullptr, steady_);
    list.ScreenClientIp("198.51.100.1");
    // Asks nothing, which proves an answer was kept before the clearing is tried.
    list.ScreenClientIp("198.51.100.1");
    EXPECT_EQ(dns.Queries(), 1);
    c.clear(list);
    EXPECT_EQ(list.KeptAnswerCount(), 0u);
    list.ScreenClientIp("198.51.100.1");
    EXPECT_EQ(dns.Queries(), 2);
  }

  // An answer asked for before the clearing and heard after it is not kept either.
  ScriptedDns slow(negative, 300ms);
  BlockList list(Servers({slow.Port()}), nullptr, stamps_, model_, nullptr, steady_);
  std::thread session([&] { EXPECT_FALSE(list.ScreenClientIp("198.51.100.1")); });
  while (slow.Queries() == 0) std::this_thread::sleep_for(1ms);
  // The question is out and its reply still held back, so the list must notice on hearing it that
  // a clearing came in between.
  list.ClearIpLists();
  session.join();
  EXPECT_EQ(list.KeptAnswerCount(), 0u);
  // The session's address joins the good list after the clearing: only the keeping of the answer
  // is given up, not the verdict.
  EXPECT_EQ(list.GoodIps(), std::vector<std::string>{"198.51.100.1"}) << "the verdict stands, as before";
}

// A screening that changes nothing is not announced again, so what the window shows must
// still be what the lists hold after every step: a count, a status line, a list.
TEST_F(BlockListTest, TheWindowShowsWhatTheListsHoldAfterEveryScreening) {
  // Listed and unlisted answers both last 300 s, so the single advance of 301 s further down
  // outlives every one kept before it.
  ScriptedDns dns([](const std::string& q) {
    if (QuestionName(q) == "77.2.0.192" + std::string(kQueryZone)) return DnsReplyFor(q, 0x8180, {{1, kListed}}, 300);
    return WithSoa(DnsReplyFor(q, 0x8183, {}), 300, 300);
  });
  BlockList list(Servers({dns.Port()}), nullptr, stamps_, model_, nullptr, steady_);
  // The steps share one list and build on each other, so their order matters. A kept answer
  // changes the address in the status line but not the number in front.
  const struct {
    const char* what;
    std::function<void()> step;
    const char* status;  // the line after the step, but for its time
  } steps[] = {
      {"asked, good", [&] { list.ScreenClientIp("198.51.100.1"); }, "1 SpamCop Checks. Last: T  IP := 198.51.100.1"},
      {"kept, good", [&] { list.ScreenClientIp("198.51.100.1"); }, "1 SpamCop Checks. Last: T  IP := 198.51.100.1"},
      {"another, asked", [&] { list.ScreenClientIp("198.51.100.2"); }, "2 SpamCop Checks. Last: T  IP := 198.51.100.2"},
      {"the first, kept", [&] { list.ScreenClientIp("198.51.100.1"); },
       "2 SpamCop Checks. Last: T  IP := 198.51.100.1"},
      {"a good client named",
       [&] {
         list.AddGoodIp("192.0.2.77");
         list.ScreenClientIp("192.0.2.77");
       },
       "3 SpamCop Checks. Last: T  IP := 192.0.2.77 <Spam>"},
      {"good again, kept", [&] { list.ScreenClientIp("198.51.100.2"); },
       "3 SpamCop Checks. Last: T  IP := 198.51.100.2"},
      {"expired, asked again",
       [&] {
         steady_.Advance(301s);
         list.ScreenClientIp("198.51.100.2");
       },
       "4 SpamCop Checks. Last: T  IP := 198.51.100.2"},
      {"cleared", [&] { list.ClearIpLists(); }, "4 SpamCop Checks. Last: T  IP := 198.51.100.2"},
      {"after the clearing", [&] { list.ScreenClientIp("198.51.100.2"); },
       "5 SpamCop Checks. Last: T  IP := 198.51.100.2"},
      {"the other gateways' good list",
       [&] {
         // The clearing dropped this address's kept answer, and a good list entry from another
         // gateway does not replace it, so this step asks DNS again.
         list.SharedGoodIps().ApplyShared({SharedListName::kGoodIps, ListChange::Kind::kAdd, "198.51.100.1"});
         list.ScreenClientIp("198.51.100.1");
       },
       "6 SpamCop Checks. Last: T  IP := 198.51.100.1"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.step();
    std::string status = s.status;
    // The placeholder is the first capital T in each line, so find cannot hit anything before it.
    status.replace(status.find('T'), 1, t_);
    EXPECT_EQ(list.StatusLine(), status);
    ModelSnapshot shown = model_.Snapshot();
    EXPECT_EQ(shown.texts[ModelItem::kBlockListStatus], status);
    EXPECT_EQ(shown.lists[ModelItem::kGoodIps], list.GoodIps());
    EXPECT_EQ(shown.lists[ModelItem::kSpamIps], list.SpamIps());
    EXPECT_EQ(shown.counters[ModelItem::kGoodIpCounter], static_cast<long>(list.GoodIps().size()));
    EXPECT_EQ(shown.counters[ModelItem::kSpamIpCounter], static_cast<long>(list.SpamIps().size()));
  }
  // Asked for .1, .2 and .77, for .2 after it expired, for .2 after the clearing and for .1 once
  // more: six, the number in the last status line.
  EXPECT_EQ(dns.Queries(), 6);
}

TEST_F(BlockListTest, AtItsBoundTheAnswerThatExpiresFirstMakesRoom) {
  ScriptedDns dns([](const std::string& q) { return WithSoa(DnsReplyFor(q, 0x8183, {}), 300, 120); });
  // The last argument is the most answers kept at once.
  BlockList list(Servers({dns.Port()}), nullptr, stamps_, model_, nullptr, steady_, 3);
  for (const char* ip : {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4"}) {
    list.ScreenClientIp(ip);
    // Each answer lasts 120 s, so the steps of 1 s make them expire at 120, 121, 122 and 123. The
    // fourth finds three kept and displaces the one due at 120.
    steady_.Advance(1s);
  }
  EXPECT_EQ(dns.Queries(), 4);
  EXPECT_EQ(list.KeptAnswerCount(), 3u);
  for (const char* ip : {"198.51.100.2", "198.51.100.3", "198.51.100.4"}) list.ScreenClientIp(ip);
  EXPECT_EQ(dns.Queries(), 4) << "the three newest stand";
  list.ScreenClientIp("198.51.100.1");
  EXPECT_EQ(dns.Queries(), 5) << "the oldest made room";
}

TEST_F(BlockListTest, ActivityMovesTheFirstEqualLineToTheTopAndClearEmptiesAll) {
  BlockList list(Servers({dns_.Port()}), nullptr, stamps_, model_);
  list.AddSpamActivity("a");
  list.AddSpamActivity("b");
  list.AddSpamActivity("a");
  // Newest first: the repeated line goes on top and the earlier equal one stays, so three calls
  // leave three lines.
  EXPECT_EQ(list.Activity(), (std::vector<std::string>{"a", "b", "a"}));
  list.ScreenClientIp("198.51.100.1");
  list.ClearIpLists();
  EXPECT_TRUE(list.Activity().empty());
  EXPECT_TRUE(list.GoodIps().empty());
  EXPECT_EQ(list.LookupCount(), 1) << "the count and status line keep their values";
  EXPECT_NE(list.StatusLine(), "Start");
}

TEST_F(BlockListTest, TheActivityListKeepsItsNewestLinesAndItsCounterCountsEveryOne) {
  BlockList list(ResolverConfig{}, nullptr, stamps_, model_);
  // This writes the "(new)" line, which the counter includes although the refusals soon push it
  // off the list.
  list.AddSpamIp("192.0.2.77", "t");
  const std::size_t refusals = kActivityLines + 10;
  for (std::size_t i = 0; i < refusals; ++i) list.RefuseKnownSpamClient("192.0.2.77", "t" + std::to_string(i));
  std::vector<std::string> activity = list.Activity();
  ASSERT_EQ(activity.size(), kActivityLines);
  EXPECT_EQ(activity.front(), "t" + std::to_string(refusals - 1) + " - 192.0.2.77");
  // With ten refusals more than the list holds, the oldest line left is t10: the "(new)" line and
  // t0 to t9 have dropped off the end.
  EXPECT_EQ(activity.back(), "t" + std::to_string(refusals - kActivityLines) + " - 192.0.2.77");
  ModelSnapshot shown = model_.Snapshot();
  EXPECT_EQ(shown.lists[ModelItem::kSpamActivity], activity);
  EXPECT_EQ(shown.counters[ModelItem::kSpamActivityCounter], static_cast<long>(refusals + 1))
      << "the refusals and the (new) line";
  list.ClearIpLists();
  // The activity counter starts over with a clearing, unlike the lookup count, which keeps its
  // value.
  EXPECT_EQ(model_.Snapshot().counters[ModelItem::kSpamActivityCounter], 0);
}

}  // namespace
}  // namespace corvane
