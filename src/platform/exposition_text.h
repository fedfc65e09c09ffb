// Figures written in Prometheus's text exposition format, version 0.0.4: each family's HELP
// and TYPE lines, then its samples, one a line. Knows nothing of what the figures count.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/metric_histogram.h"

namespace corvane {

class ExpositionText {
 public:
  static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

  struct Label {
    std::string_view name;
    std::string_view value;
  };

  // Starts a family: its samples follow. `type` is "counter", "gauge" or "histogram".
  void Family(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value);
  void Sample(std::string_view name, std::initializer_list<Label> labels, std::int64_t value);
  void Sample(std::string_view name, std::initializer_list<Label> labels, double value);
  // A histogram family's samples under `labels`: its cumulative buckets up to "+Inf", its
  // sum and its count.
  void Histogram(std::string_view name, std::initializer_list<Label> labels, const MetricHistogram::Reading& reading);

  const std::string& Text() const { return text_; }

 private:
  void Line(std::string_view name, std::initializer_list<Label> labels, std::optional<Label> bound,
            std::string_view value);

  std::string text_;
};

}  // namespace corvane
