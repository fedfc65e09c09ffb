// A scraper's request head, judged from the bytes received so far: what to answer, or that
// more must come first. No I/O; never throws.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane {

enum class ScrapeAnswer {
  kIncomplete,        // the head has not ended yet
  kMetrics,           // "GET /metrics" over HTTP/1.0 or HTTP/1.1
  kNotFound,          // anything else
  kMethodNotAllowed,  // /metrics asked by another method
  kTooLarge,          // no end of the head within the bound: cut off
};

// The head ends at its first empty line (CR LF CR LF); one that has not ended within
// `max_head` bytes is too large.
ScrapeAnswer JudgeScrapeRequest(std::string_view received, std::size_t max_head);

}  // namespace corvane
