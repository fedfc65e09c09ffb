// The domain lookup against a real DNS server (dnsmasq) on loopback.
#include "platform/host_address.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "support/child_process.h"
#include "support/scripted_dns.h"

namespace corvane {
namespace {

// Starts a DNS server with fixed records for each test and looks names up in it. Tests that script
// their replies don't use this fixture, so they run where dnsmasq isn't installed.
class HostAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "dnsmasq not installed";
    dns_ = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
        "/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
        "--listen-address=127.0.0.1", "--bind-interfaces", "--port=" + std::to_string(port_), "--user=root",
        "--pid-file=", "--host-record=two.example,192.0.2.1", "--host-record=two.example,192.0.2.2",
        "--host-record=one.example,198.51.100.7", "--cname=alias.example,target.example",
        "--host-record=target.example,192.0.2.3", "--address=/nx.example/"});
    ASSERT_TRUE(dns_->Started());
    // Ready once it answers.
    for (int i = 0; i < 500 && Resolve("one.example").empty(); ++i) usleep(10000);
  }
  std::string Resolve(const std::string& name, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    // The null pointer means no cancel signal, so just the answer or the wait ends a lookup.
    return ResolveHostAddress("127.0.0.1", name, {port_, wait, nullptr});
  }

  // Chosen when the fixture is constructed, before SetUp passes it to the server; Resolve asks at
  // the same port.
  unsigned port_ = testing::FreePort(SOCK_DGRAM);
  std::unique_ptr<testing::ChildProcess> dns_;
};

TEST_F(HostAddressTest, GivesTheFirstRecordOnlyWhenItIsAnARecord) {
  EXPECT_EQ(Resolve("one.example"), "198.51.100.7");
  // Two A records (the server turns their order from reply to reply): one of them.
  std::string two = Resolve("two.example");
  EXPECT_TRUE(two == "192.0.2.1" || two == "192.0.2.2") << two;
  // An alias first, then its target's address: empty.
  EXPECT_EQ(Resolve("alias.example"), "");
}

using testing::DnsReplyFor;
using testing::ScriptedDns;

// Scripted replies fix what a real server leaves open, such as the order of two addresses, and
// produce replies it wouldn't send.
TEST(HostAddress, TheReplysFirstRecordDecides) {
  // C0 00 02 01 is 192.0.2.1. The lengths are explicit because zero bytes would end the strings
  // early.
  const std::string a1("\xC0\0\2\1", 4), a2("\xC0\0\2\2", 4), alias("\1x\7example\0", 11);
  struct Case {
    const char* what;
    // Takes the query's bytes and returns the reply's, so a reply can repeat the identifier and
    // question it was asked with.
    std::function<std::string(const std::string&)> make;
    std::string address;
  };
  const Case cases[] = {
      {"two A records",
       [&](const std::string& q) {
         return DnsReplyFor(q, 0x8180, {{1, a1}, {1, a2}});
       },
       "192.0.2.1"},
      {"the second first",
       [&](const std::string& q) {
         return DnsReplyFor(q, 0x8180, {{1, a2}, {1, a1}});
       },
       "192.0.2.2"},
      {"an alias first",
       [&](const std::string& q) {
         // Type 5 is an alias. The address after it must not be used, although it is a valid A
         // record.
         return DnsReplyFor(q, 0x8180, {{5, alias}, {1, a1}});
       },
       ""},
      {"no record", [&](const std::string& q) { return DnsReplyFor(q, 0x8180, {}); }, ""},
      {"an error code",
       [&](const std::string& q) {
         // The low four bits hold the code, here 2, a server failure; it outweighs the address
         // that comes along.
         return DnsReplyFor(q, 0x8182, {{1, a1}});
       },
       ""},
      {"another identifier",
       [&](const std::string& q) {
         std::string r = DnsReplyFor(q, 0x8180, {{1, a1}});
         // XOR with a nonzero value is sure to change the byte, whatever identifier the query had.
         r[0] = static_cast<char>(r[0] ^ 0x55);
         return r;
       },
       ""},
      {"a query, not a reply",
       [&](const std::string& q) {
         // The top bit, which marks a reply, is clear; the other flags are those of the good
         // cases.
         return DnsReplyFor(q, 0x0180, {{1, a1}});
       },
       ""},
      {"an address only beside the answers",
       [&](const std::string& q) {
         // The bytes of the record stay the same. Moving the count from answers to additional
         // records is enough to make the address not count.
         std::string r = DnsReplyFor(q, 0x8180, {{1, a1}});
         r[7] = 0;   // no answer
         r[11] = 1;  // one additional record
         return r;
       },
       ""},
      {"four bytes", [&](const std::string& q) { return q.substr(0, 4); }, ""},
      {"cut short",
       [&](const std::string& q) {
         // Header and question for one.example take 12 + 13 + 4 = 29 bytes, so the cut at 40 falls
         // inside the record.
         return DnsReplyFor(q, 0x8180, {{1, a1}}).substr(0, 40);
       },
       ""},
  };
  for (const Case& c : cases) {
    ScriptedDns dns(c.make);
    EXPECT_EQ(ResolveHostAddress("127.0.0.1", "one.example", {dns.Port(), std::chrono::seconds(5)}), c.address)
        << c.what;
  }
}

TEST_F(HostAddressTest, ErrorsAndBadInputGiveEmptyText) {
  // A name that does not exist answers at once, long before the wait would end.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Resolve("nx.example", std::chrono::seconds(60)), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(Resolve("unknown.example"), "");  // refused
  EXPECT_EQ(Resolve(""), "");
  // 70 bytes exceed the 63 a label may have. The lookup must turn this into empty text and not let
  // an exception out.
  EXPECT_EQ(Resolve(std::string(70, 'a') + ".example"), "");  // a label too long to ask for
  // The server must be given as an address: an empty text and a host name both give no result.
  EXPECT_EQ(ResolveHostAddress("", "one.example", {port_}), "");
  EXPECT_EQ(ResolveHostAddress("dns.example", "one.example", {port_}), "");
}

TEST(HostAddress, NoAnswerGivesEmptyTextAfterTheWaitOrAtAStop) {
  // A socket that takes the query and never answers.
  int quiet = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(quiet, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t length = sizeof addr;
  getsockname(quiet, reinterpret_cast<sockaddr*>(&addr), &length);
  unsigned port = ntohs(addr.sin_port);
  EXPECT_EQ(ResolveHostAddress("127.0.0.1", "one.example", {port, std::chrono::milliseconds(300)}), "");

  CancelSignal stop;
  // Raised before the lookup starts, so no second thread or timing is needed. With a wait of 60
  // seconds, a return within 30 can't come from the time-out.
  stop.Raise();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ResolveHostAddress("127.0.0.1", "one.example", {port, std::chrono::seconds(60), &stop}), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  close(quiet);
}

}  // namespace
}  // namespace corvane
