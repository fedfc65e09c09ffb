/*
 * Feeds resolver texts to ParseResolvConf and single addresses to ParseNameServer. The first
 * forgives: bad entries are skipped and gaps filled with defaults. The second returns nothing for
 * any malformed text tried here.
 */
#include "platform/name_servers.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(NameServers, ResolvConfIsReadAsTheCLibraryReadsIt) {
  struct Case {
    const char* text;
    std::vector<NameServer> servers;
    std::chrono::milliseconds timeout;
    int attempts;
  } cases[] = {
      {"", {{"127.0.0.1", 53}}, 5s, 2},
      {"nameserver 192.0.2.1\nnameserver 192.0.2.2\n", {{"192.0.2.1", 53}, {"192.0.2.2", 53}}, 5s, 2},
      // Three at most; IPv6 and malformed ones skipped; comments.
      {"# nameserver 192.0.2.9\nnameserver 2001:db8::1\nnameserver bad\nnameserver 192.0.2.1 ; x\n"
       "nameserver 192.0.2.2\nnameserver 192.0.2.3\nnameserver 192.0.2.4\n",
       {{"192.0.2.1", 53}, {"192.0.2.2", 53}, {"192.0.2.3", 53}},
       5s,
       2},
      {"nameserver 192.0.2.1\noptions ndots:2 timeout:1 attempts:3 rotate\n", {{"192.0.2.1", 53}}, 1s, 3},
      // Out of range: the library's limits.
      {"options timeout:99 attempts:0\n", {{"127.0.0.1", 53}}, 30s, 1},
      {"options timeout:x attempts:\n", {{"127.0.0.1", 53}}, 5s, 2},
  };
  for (const Case& c : cases) {
    ResolverConfig config = ParseResolvConf(c.text);
    EXPECT_EQ(config.servers, c.servers) << c.text;
    EXPECT_EQ(config.timeout, c.timeout) << c.text;
    EXPECT_EQ(config.attempts, c.attempts) << c.text;
  }
}

TEST(NameServers, AServerNamedForTests) {
  EXPECT_EQ(ParseNameServer("127.0.0.1"), (NameServer{"127.0.0.1", 53}));
  EXPECT_EQ(ParseNameServer("127.0.0.1:5353"), (NameServer{"127.0.0.1", 5353}));
  // Port 65536 is one past the largest, and 0 is no port to send to. Unlike an empty resolver
  // text, an empty name gets no default.
  for (const char* bad : {"", "localhost", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:53x", "::1"}) {
    EXPECT_FALSE(ParseNameServer(bad)) << bad;
  }
}

}  // namespace
}  // namespace corvane
