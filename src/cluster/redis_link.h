// One connection to Redis through hiredis, with every wait of ours: each is bounded by a
// time-out and ends at once when the cancel signal is raised. Replies are copied out of
// hiredis into plain values; nothing buffered may grow past kMaxBuffered.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/redis_address.h"
#include "platform/cancel_signal.h"

struct redisContext;

namespace corvane {

struct RedisReply {
  enum class Type { kNil, kString, kStatus, kError, kInteger, kArray };
  Type type = Type::kNil;
  std::string text;  // of a string, status or error
  long long integer = 0;
  std::vector<RedisReply> elements;

  bool IsError() const { return type == Type::kError; }
};

// The link cannot be used any more (refused, lost, timed out, a reply it cannot read).
struct RedisError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Text from Redis as a diagnostic may show it: at most 200 bytes, control characters as '?'.
std::string ShownRedisText(std::string_view text);

class RedisLink {
 public:
  // More than this, read and not yet taken as replies, ends the link: no reply of ours is
  // that large (the lists are read within their bounds).
  static constexpr std::size_t kMaxBuffered = 64 * 1024 * 1024;

  // Connects within `timeout`. Throws RedisError, or Cancelled when `cancel` is raised.
  RedisLink(const RedisAddress& address, std::chrono::milliseconds timeout, const CancelSignal& cancel);
  ~RedisLink();
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;

  // Queues a command of binary-safe words; nothing is written yet.
  void Append(const std::vector<std::string>& words);
  // Writes every queued command and reads `count` replies, all within `timeout`.
  std::vector<RedisReply> Exchange(std::size_t count, std::chrono::milliseconds timeout);
  RedisReply Command(const std::vector<std::string>& words, std::chrono::milliseconds timeout);
  // A reply (a message of a subscription) already read or arriving within `timeout`;
  // nothing when none came.
  std::optional<RedisReply> Next(std::chrono::milliseconds timeout);

  int Descriptor() const;

 private:
  using Deadline = std::chrono::steady_clock::time_point;
  // False at the deadline; throws Cancelled when the signal is raised.
  bool Wait(short events, Deadline deadline) const;
  void Flush(Deadline deadline);
  std::optional<RedisReply> Buffered();
  void ReadMore();
  [[noreturn]] void Fail(const std::string& what) const;

  redisContext* context_;
  const CancelSignal& cancel_;
  std::string where_;  // the address, for errors
};

}  // namespace corvane
