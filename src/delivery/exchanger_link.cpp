/*
 * Builds one reply from lines handed in one by one: the caller passes the same reply until the
 * result is true, and a line that fits no reply ends the dialogue as out of step.
 */
#include "delivery/exchanger_link.h"

#include <cctype>

namespace corvane {

bool AddReplyLine(ExchangerReply& reply, const std::string& line, const std::string& step) {
  bool digits = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
  if (!digits || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
    throw DialogueError(step, "malformed reply: " + line, 0, false, false);
  }
  if (reply.lines.empty()) {
    reply.code = std::stoi(line.substr(0, 3));
    reply.first_line = line;
  }
  // An exchanger that never ends its reply would hold the sweep, and a stop, for ever.
  if (reply.lines.size() >= kMaxReplyLines) {
    throw DialogueError(step, "a reply of more than " + std::to_string(kMaxReplyLines) + " lines", 0, false, false);
  }
  // "250-SIZE 1000" stores "SIZE 1000" and returns false; a bare "250" stores an empty text and
  // completes the reply.
  reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
  return line.size() < 4 || line[3] != '-';
}

}  // namespace corvane
