// A DNS server on loopback for tests: every query is answered with what `make` builds from
// it (nothing when it builds an empty text), after `delay`; the replies' TTLs and an SOA of
// the zone can be shaped (DnsReplyFor, WithSoa). Slow answers overlap, as a real
// server's do: each delayed query is answered on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::testing {

class ScriptedDns {
 public:
  using Maker = std::function<std::string(const std::string& query)>;

  explicit ScriptedDns(Maker make, std::chrono::milliseconds delay = std::chrono::milliseconds(0))
      : make_(std::move(make)), delay_(delay) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedDns() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    std::lock_guard lock(mutex_);
    for (std::thread& t : answering_) t.join();
    close(fd_);
  }
  ScriptedDns(const ScriptedDns&) = delete;
  ScriptedDns& operator=(const ScriptedDns&) = delete;

  unsigned Port() const { return port_; }
  int Queries() const { return queries_; }

 private:
  void Serve() {
    while (true) {
      char buffer[512];
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
      if (n <= 0) return;
      ++queries_;
      std::string query(buffer, static_cast<std::size_t>(n));
      auto answer = [this, query, peer, length] {
        if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
        std::string reply = make_(query);
        if (!reply.empty())
          sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer), length);
      };
      if (delay_.count() == 0) {
        answer();
      } else {
        std::lock_guard lock(mutex_);
        answering_.emplace_back(answer);
      }
    }
  }

  Maker make_;
  std::chrono::milliseconds delay_;
  int fd_ = -1;
  unsigned port_ = 0;
  std::atomic<int> queries_{0};
  std::thread thread_;
  std::mutex mutex_;  // guards answering_
  std::vector<std::thread> answering_;
};

inline void PutDnsU32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The query's header and question, answered with `records` (type, data), each named by a
// pointer to the question, class IN, TTL `ttl`.
inline std::string DnsReplyFor(const std::string& query, std::uint16_t flags,
                               const std::vector<std::pair<int, std::string>>& records, std::uint32_t ttl = 60) {
  std::string out = query.substr(0, 2);
  out += static_cast<char>(flags >> 8);
  out += static_cast<char>(flags & 0xFF);
  out += std::string("\0\1\0", 3) + static_cast<char>(records.size()) + std::string(4, '\0');
  out += query.substr(12);
  for (const auto& [type, data] : records) {
    out += std::string("\xC0\x0C\0", 3) + static_cast<char>(type) + std::string("\0\1", 2);
    PutDnsU32(out, ttl);
    out += '\0';
    out += static_cast<char>(data.size());
    out += data;
  }
  return out;
}

// `reply` (with no authority or additional record yet) with an SOA of the zone in its
// authority section, as a server adds to a negative answer: its own TTL `ttl`, MINIMUM
// `minimum`, the names compressed against the question.
inline std::string WithSoa(std::string reply, std::uint32_t ttl, std::uint32_t minimum) {
  reply[9] = static_cast<char>(reply[9] + 1);  // NSCOUNT
  std::string data = std::string("\2ns\xC0\x0C", 5) + std::string("\4host\xC0\x0C", 7);
  for (std::uint32_t number : {2026u, 7200u, 900u, 1209600u, minimum}) PutDnsU32(data, number);
  reply += std::string("\xC0\x0C\0\6\0\1", 6);
  PutDnsU32(reply, ttl);
  reply += '\0';
  reply += static_cast<char>(data.size());
  return reply + data;
}

// The dotted name a query asks for.
inline std::string QuestionName(const std::string& query) {
  std::string name;
  for (std::size_t at = 12; at < query.size() && query[at] != '\0';) {
    auto length = static_cast<unsigned char>(query[at]);
    if (!name.empty()) name += '.';
    name += query.substr(at + 1, length);
    at += 1 + length;
  }
  return name;
}

// A block list: 127.0.0.2 for the names of the listed addresses (reversed, in the query
// zone), NXDOMAIN for every other name.
inline ScriptedDns::Maker BlockListAnswers(const std::vector<std::string>& listed_ips) {
  std::vector<std::string> names;
  for (const std::string& ip : listed_ips) {
    std::string reversed;
    std::size_t end = ip.size();
    while (true) {
      std::size_t dot = ip.rfind('.', end - 1);
      std::size_t start = dot == std::string::npos ? 0 : dot + 1;
      if (!reversed.empty()) reversed += '.';
      reversed += ip.substr(start, end - start);
      if (dot == std::string::npos) break;
      end = dot;
    }
    names.push_back(reversed + ".bl.spamcop.net");
  }
  return [names](const std::string& query) {
    for (const std::string& name : names) {
      if (QuestionName(query) == name) return DnsReplyFor(query, 0x8180, {{1, std::string("\x7F\0\0\2", 4)}});
    }
    return DnsReplyFor(query, 0x8183, {});
  };
}

}  // namespace corvane::testing
