// corvane-lookup NAME: asks a DNS server for the A records of NAME and writes the answer in
// the style of nslookup, every address as "Address:  a.b.c.d" (two blanks), which the
// block-list lookup looks for. The server is $CORVANE_DNS (IP or IP:PORT), else the first
// nameserver of /etc/resolv.conf.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "platform/dns_client.h"
#include "platform/dns_message.h"

namespace {

struct Server {
  std::string ip = "127.0.0.1";
  unsigned port = 53;
};

Server ChooseServer() {
  Server server;
  if (const char* env = std::getenv("CORVANE_DNS"); env != nullptr && *env != '\0') {
    std::string value = env;
    std::size_t colon = value.find(':');
    server.ip = value.substr(0, colon);
    if (colon != std::string::npos) server.port = static_cast<unsigned>(std::atoi(value.c_str() + colon + 1));
    return server;
  }
  std::ifstream conf("/etc/resolv.conf");
  std::string line;
  while (std::getline(conf, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (words >> key >> value && key == "nameserver" && value.find(':') == std::string::npos) {
      server.ip = value;
      break;
    }
  }
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane-lookup NAME\n");
    return 2;
  }
  std::string name = argv[1];
  Server server = ChooseServer();
  std::printf("Server:  %s\nAddress:  %s#%u\n\n", server.ip.c_str(), server.ip.c_str(), server.port);

  std::optional<corvane::DnsSocket> socket = corvane::DnsSocket::Connect(server.ip, server.port);
  if (!socket) {
    std::printf("*** Bad server address %s\n", server.ip.c_str());
    return 1;
  }
  std::uint16_t id = static_cast<std::uint16_t>(std::random_device{}());
  std::string query;
  try {
    query = corvane::BuildDnsQuery(id, name);
  } catch (const std::exception&) {
    std::printf("*** Invalid name %s\n", name.c_str());
    return 1;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!socket->Send(query)) break;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      std::optional<std::string> datagram = socket->Receive(left);
      if (!datagram) break;
      auto reply = corvane::ParseDnsReply(*datagram);
      if (!reply || reply->id != id) continue;  // not ours: keep waiting
      if (reply->rcode == 3) {
        std::printf("** server can't find %s: NXDOMAIN\n", name.c_str());
        return 1;
      }
      if (reply->rcode != 0) {
        std::printf("** server can't find %s: error %d\n", name.c_str(), reply->rcode);
        return 1;
      }
      std::printf("Non-authoritative answer:\n");
      for (std::size_t i = 0; i < reply->answer_count; ++i) {
        std::string ip = reply->records[i].Ipv4();
        if (ip.empty()) continue;
        std::printf("Name:    %s\nAddress:  %s\n", reply->records[i].name.c_str(), ip.c_str());
      }
      return 0;
    }
  }
  std::printf(";; connection timed out; no servers could be reached\n");
  return 1;
}
