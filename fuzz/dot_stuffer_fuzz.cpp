// Feeds arbitrary message bytes, cut into arbitrary pieces, through the dot-stuffing of the
// sweep: the wire text must never hold the end of the data before its own end, for a
// server that ends lines at CR LF, at LF, or at either, and a server that ends lines at
// CR LF must get the message back with only the documented change (a bare LF before a dot,
// a bare CR before a lone dot, gain CR LF) and the CR LF that ends the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "delivery/spool_message.h"

namespace {

// The data as a server that ends lines at CR LF reads it, up to its end line.
bool Unstuff(const std::string& wire, std::string& out) {
  std::size_t start = 0;
  while (start < wire.size()) {
    std::size_t end = wire.find("\r\n", start);
    if (end == std::string::npos) return false;
    std::string_view line(wire.data() + start, end + 2 - start);
    if (line == ".\r\n") return end + 2 == wire.size();
    if (line.starts_with(".")) line.remove_prefix(1);
    out.append(line);
    start = end + 2;
  }
  return false;
}

// Whether a line that is only "." (a line ending at LF, or at CR, as some servers read
// them) stands anywhere before the end line.
bool LoneDotBeforeTheEnd(const std::string& wire) {
  const std::string body = wire.substr(0, wire.size() - 3);  // without the final ".\r\n"
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '.') continue;
    bool starts = i == 0 || body[i - 1] == '\n' || body[i - 1] == '\r';
    bool ends = i + 1 == body.size() || body[i + 1] == '\n' || body[i + 1] == '\r';
    if (starts && ends) return true;
  }
  return false;
}

std::string Mended(const std::string& kept) {
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const bool bare_lf = kept[i] == '\n' && (i == 0 || kept[i - 1] != '\r');
    const bool bare_cr = kept[i] == '\r' && (i + 1 == kept.size() || kept[i + 1] != '\n');
    const bool dot_next = i + 1 < kept.size() && kept[i + 1] == '.';
    const bool lone_dot_next = dot_next && (i + 2 == kept.size() || kept[i + 2] == '\r' || kept[i + 2] == '\n');
    if (bare_lf && dot_next) {
      out += "\r\n";
    } else if (bare_cr && lone_dot_next) {
      out += "\r\n";
    } else {
      out += kept[i];
    }
  }
  if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string kept(reinterpret_cast<const char*>(data + 1), size - 1);
  corvane::DotStuffer stuffer;
  std::string wire;
  for (std::size_t at = 0; at < kept.size(); at += piece) {
    stuffer.Feed(std::string_view(kept).substr(at, piece), wire);
  }
  stuffer.Finish(wire);
  wire += ".\r\n";
  std::string received;
  if (!Unstuff(wire, received) || received != Mended(kept)) std::abort();
  if (LoneDotBeforeTheEnd(wire)) std::abort();
  return 0;
}
