// One HTTP GET with libcurl: HTTP/1.0, the request's fields exactly as given and in their
// order, an optional proxy, redirects followed up to a limit, cookies accepted; every wait
// bounded and ended early by a stop request.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/cancel_signal.h"

namespace corvane {

struct HttpGetRequest {
  std::string url;  // http:// only
  // "Name: value", sent in this order and nothing else; the entry "Host" stands for the
  // Host field of the address asked for (a redirect to another host changes it).
  std::vector<std::string> fields;
  std::string proxy;  // "host:port", or empty for none
  long max_redirects = 14;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{30000};
  std::size_t max_body = 64 * 1024;  // more is dropped
  const CancelSignal* cancel = nullptr;
};

struct HttpGetResult {
  bool completed = false;  // a final reply was read whole (any status)
  bool too_many_redirects = false;
  long status = 0;
  std::string body;
  std::string error;  // what failed, when not completed
};

HttpGetResult HttpGet(const HttpGetRequest& request);

}  // namespace corvane
