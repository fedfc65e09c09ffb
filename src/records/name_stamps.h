// The two generated names: the daily log name (one protocol file per day and prefix) and
// the unique stamp (spool files, lookup result files). Both follow the regional formats at
// the moment of the call.
#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/time_formats.h"

namespace corvane {

class NameStamps {
 public:
  NameStamps(const Clock& clock, const TimeFormats& formats, std::string protocol_folder);

  // protocol folder + prefix + short date + ".txt", with ":" and "." (and "/", which cannot
  // stand in one file name) made "-" outside the folder part.
  std::string MakeDailyLogName(std::string_view prefix) const;

  // prefix + date-time text + "-" + milliseconds + "-" + a draw of 0 to 99, with ":", ".",
  // " " and "/" made "-".
  std::string MakeUniqueStamp(std::string_view prefix) const;

  const Clock& clock() const { return clock_; }
  const TimeFormats& formats() const { return formats_; }

  // The date-time text of now.
  std::string Now() const;

 private:
  const Clock& clock_;
  const TimeFormats& formats_;
  std::string protocol_folder_;
};

}  // namespace corvane
