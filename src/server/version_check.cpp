/*
 * Asks the update host for its version file and compares the first line of the reply with
 * kProgramVersion. CheckForNewVersion waits in HttpGet, so it belongs on a thread that may block,
 * and it tells the outcome through the model; ReplyLines cuts the body into lines for it. The
 * asked flag decides whether a missing update host or a current version is mentioned; a failed
 * request is reported either way, unless the program is ending.
 */
#include "server/version_check.h"

#include "platform/http_get.h"
#include "server/server_control.h"

namespace corvane {

VersionCheck::VersionCheck(std::string update_host, const SettingsModel& settings, Model& model,
                           VersionCheckTimeouts timeouts, const CancelSignal& cancel)
    : host_(std::move(update_host)), settings_(settings), model_(model), timeouts_(timeouts), cancel_(cancel) {}

std::vector<std::string> VersionCheck::ReplyLines(const std::string& body) {
  // The text ends at the first NUL; without one, find gives npos, the largest size, and min picks
  // the body's size.
  std::string_view text(body.data(), std::min(body.size(), body.find('\0')));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    // CR LF counts as one break, as does a lone CR or LF: in "1.60\r\n" the break is at 4, start
    // becomes 6, and the loop ends without an empty last line.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

void VersionCheck::CheckForNewVersion(bool asked) {
  if (host_.empty()) {
    // A build without an update server: nothing to ask, and no failure to report at every start.
    if (asked) model_.Message(kNoUpdateServer);
    return;
  }
  ProxySettings proxy = settings_.Proxy();
  HttpGetRequest request;
  request.url = VersionFileAddress();
  request.fields = {proxy.server.empty() ? "Connection: keep-alive" : "Proxy-Connection: keep-alive", "Host",
                    "Accept: text/html, */*", "Accept-Encoding: identity",
                    "User-Agent: Mozilla/3.0 (compatible; Indy Library)"};
  request.connect_timeout = timeouts_.connect;
  request.total_timeout = timeouts_.total;
  request.cancel = &cancel_;
  HttpGetResult reply;
  if (!proxy.server.empty() && proxy.port == 0) {
    reply.error = "a proxy server without a port";  // cannot be reached
  } else {
    if (!proxy.server.empty()) request.proxy = proxy.server + ":" + std::to_string(proxy.port);
    reply = HttpGet(request);
  }
  if (cancel_.Raised()) return;  // the program is ending: nobody to tell
  if (!reply.completed) {
    model_.Message(
        "ERROR ! Could not open " + ProductPage() +
        " for update check! Please try manualy to open the URL in your Browser and check there for updates!");
    model_.Diagnostic("Version check: " + reply.error);
    return;
  }
  // Only a success status has a body worth reading; anything else counts as empty.
  if (reply.status < 200 || reply.status > 299) return;
  std::vector<std::string> lines = ReplyLines(reply.body);
  if (lines.empty()) return;
  // Compared for equality, not order: "1.59" brings the notice just as "1.61" does.
  if (lines.front() != kProgramVersion) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    model_.UpdateNotice(text);
  } else if (asked) {
    model_.Message("Your Version of Corvane is the current Version!");
  }
}

}  // namespace corvane
