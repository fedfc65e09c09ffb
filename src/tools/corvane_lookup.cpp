// corvane-lookup NAME: asks DNS for the A records of NAME the way the filter server's
// block-list lookup does (the same resolver, the same servers) and prints the answer in the
// style of nslookup, for an operator who wants to see what the block list says. The servers
// are $CORVANE_DNS (IP or IP:PORT), else those of /etc/resolv.conf.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/dns_resolver.h"
#include "platform/name_servers.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane-lookup NAME\n");
    return 2;
  }
  const std::string name = argv[1];
  corvane::ResolverConfig config = corvane::ReadResolvConf();
  if (const char* env = std::getenv("CORVANE_DNS"); env != nullptr && *env != '\0') {
    std::optional<corvane::NameServer> server = corvane::ParseNameServer(env);
    if (!server) {
      std::fprintf(stderr, "corvane-lookup: CORVANE_DNS must be IP or IP:PORT\n");
      return 2;
    }
    config.servers = {*server};
  }
  const corvane::NameServer& first = config.servers.front();
  std::printf("Server:  %s\nAddress:  %s#%u\n\n", first.ip.c_str(), first.ip.c_str(), first.port);

  std::optional<corvane::DnsReply> reply = corvane::ResolveA(config, name);
  if (!reply) {
    std::printf(";; connection timed out; no servers could be reached\n");
    return 1;
  }
  if (reply->rcode == 3) {
    std::printf("** server can't find %s: NXDOMAIN\n", name.c_str());
    return 1;
  }
  std::printf("Non-authoritative answer:\n");
  for (std::size_t i = 0; i < reply->answer_count && i < reply->records.size(); ++i) {
    std::string ip = reply->records[i].Ipv4();
    if (ip.empty()) continue;
    std::printf("Name:    %s\nAddress:  %s\n", reply->records[i].name.c_str(), ip.c_str());
  }
  return 0;
}
