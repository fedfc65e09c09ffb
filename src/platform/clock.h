// The local time as the records need it, behind an interface so tests can fix the clock.
#pragma once

#include <ctime>

namespace corvane {

struct LocalTime {
  std::tm tm{};         // local calendar time
  int millisecond = 0;  // 0 to 999
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
};

class SystemClock : public Clock {
 public:
  LocalTime Now() const override;
};

// The calendar fields of a local time, for tests and fixed clocks.
LocalTime MakeLocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);

}  // namespace corvane
