#include "platform/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace corvane {

namespace {

struct Transfer {
  const HttpGetRequest* request;
  std::string body;
};

std::size_t TakeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::size_t room = transfer->request->max_body - std::min(transfer->request->max_body, transfer->body.size());
  transfer->body.append(data, std::min(n, room));
  return n;  // the rest of an oversized body is read and dropped
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const CancelSignal* cancel = static_cast<Transfer*>(user)->request->cancel;
  return cancel != nullptr && cancel->Raised() ? 1 : 0;  // non-zero aborts the transfer
}

void InitCurlOnce() {
  static std::once_flag once;  // libcurl's own start-up is not thread-safe
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// "name" or "name:port" of an http:// address; empty when it is none.
std::string HostOf(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  curl_url_get(parsed.get(), CURLUPART_PORT, &port, 0);
  std::string out;
  if (scheme != nullptr && std::string(scheme) == "http" && host != nullptr) {
    out = host;
    if (port != nullptr) out += std::string(":") + port;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  return out;
}

HttpGetResult HttpGet(const HttpGetRequest& request) {
  InitCurlOnce();
  HttpGetResult result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    result.error = "cannot start the HTTP client";
    return result;
  }
  Transfer transfer{&request, {}};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);            // followed here, so each request gets its own Host
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");                // cookies on, kept across the redirects of this request
  curl_easy_setopt(c, CURLOPT_PROXY, request.proxy.c_str());  // "" means none, not the environment's
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A stop or a time-out during the name lookup leaves the resolver thread behind instead of
  // waiting for it, so the program's end never waits on a slow name server.
  curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, TakeBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const auto deadline = std::chrono::steady_clock::now() + request.total_timeout;
  std::string url = request.url;
  for (long followed = 0;; ++followed) {
    std::string host = HostOf(url);
    if (host.empty()) {
      result.error = "not an http address: " + url;
      return result;
    }
    // libcurl writes its own Host field first; an empty "Host:" drops it, so ours can stand
    // where the request wants it.
    curl_slist* fields = curl_slist_append(nullptr, "Host:");
    for (const std::string& field : request.fields) {
      fields = curl_slist_append(fields, field == "Host" ? ("Host: " + host).c_str() : field.c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> field_list(fields, curl_slist_free_all);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.error = "no reply in time";
      return result;
    }
    transfer.body.clear();
    error[0] = '\0';
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, field_list.get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
      result.error = error[0] != '\0' ? error : curl_easy_strerror(code);
      return result;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (result.status >= 300 && result.status < 400 && location != nullptr) {
      if (followed == request.max_redirects) {
        result.too_many_redirects = true;  // read, and not followed
        result.completed = true;
        return result;
      }
      url = location;
      continue;
    }
    result.completed = true;
    result.body = std::move(transfer.body);
    return result;
  }
}

}  // namespace corvane
