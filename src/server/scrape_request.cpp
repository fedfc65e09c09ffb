/*
 * Judges the head afresh on each call from all the bytes so far, keeping nothing between calls.
 * The size bound comes first, then the request line, with the method last, so a POST to another
 * target is kNotFound.
 */
#include "server/scrape_request.h"

namespace corvane {

ScrapeAnswer JudgeScrapeRequest(std::string_view received, std::size_t max_head) {
  constexpr std::string_view kEnd = "\r\n\r\n";
  const std::size_t end = received.find(kEnd);
  if (end == std::string_view::npos || end + kEnd.size() > max_head) {
    return received.size() >= max_head ? ScrapeAnswer::kTooLarge : ScrapeAnswer::kIncomplete;
  }
  // The request line: method, target and version, one blank between each.
  const std::string_view line = received.substr(0, received.find("\r\n"));
  const std::size_t first = line.find(' ');
  // A missing first blank is passed on as npos, so the next test covers both; a third blank fails
  // it too.
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return ScrapeAnswer::kNotFound;
  }
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (target != "/metrics" || (version != "HTTP/1.1" && version != "HTTP/1.0")) return ScrapeAnswer::kNotFound;
  return method == "GET" ? ScrapeAnswer::kMetrics : ScrapeAnswer::kMethodNotAllowed;
}

}  // namespace corvane
