// The figures an operator scrapes, in one object that the filter server owns and whose
// pieces it hands by reference to the parts that count. It lives under the rules and the
// delivery so that every layer that counts reaches it. Counting is a relaxed atomic add:
// never a lock, never a wait on the mail path.
#pragma once

#include <cstdint>

#include "platform/metric_counter.h"
#include "platform/metric_gauge.h"
#include "platform/metric_histogram.h"
#include "smtp/session_counts.h"

namespace corvane {

// What the delivery sweep counts.
struct DeliveryCounts {
  MetricCounter delivered;  // messages that everyone who can have them has
  MetricCounter deferred;   // sends after which the message waits in the spool for a later try
  MetricCounter put_aside;  // messages moved to the hold folder undelivered
  // Each send to the exchanger, by its outcome, in seconds.
  MetricHistogram sent_delivered;
  MetricHistogram sent_temporary_failure;
  MetricHistogram sent_permanent_failure;
};

class Metrics {
 public:
  // The states of the shared lists' link to Redis.
  static constexpr int kRedisOff = 0;
  static constexpr int kRedisConnected = 1;
  static constexpr int kRedisDisconnected = 2;

  SessionCounts sessions;              // sessions, and every verdict by its kind
  MetricHistogram block_list_lookups;  // each DNS question of the block list, in seconds
  DeliveryCounts delivery;

  // From any thread.
  void SetRedisState(int state) { redis_state_.Set(state); }
  std::int64_t RedisState() const { return redis_state_.Value(); }

 private:
  MetricGauge redis_state_;  // kRedisOff until the shared lists say otherwise
};

}  // namespace corvane
