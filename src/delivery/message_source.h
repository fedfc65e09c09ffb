// The text that follows DATA, produced piece by piece, so that a message of any size costs
// bounded memory on its way to the exchanger.
#pragma once

#include <string>

namespace corvane {

class MessageSource {
 public:
  virtual ~MessageSource() = default;
  // Appends the next piece of the dot-stuffed text (lines with CR LF, no end line) to
  // `out`; false when the text is complete. A read failure throws.
  virtual bool Next(std::string& out) = 0;
};

// A text already in memory, given whole.
class TextMessageSource : public MessageSource {
 public:
  explicit TextMessageSource(std::string text) : text_(std::move(text)) {}
  bool Next(std::string& out) override {
    if (given_) return false;
    out += text_;
    given_ = true;
    return true;
  }

 private:
  std::string text_;
  bool given_ = false;
};

}  // namespace corvane
