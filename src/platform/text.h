// Small text helpers shared by the protocol code: trimming and ASCII-only case work.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Drops every character with a code up to and including the blank (blanks and control
// characters) from both ends.
std::string_view TrimControl(std::string_view text);

std::string AsciiUpper(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Replaces every occurrence of `from` in `text` by `to`.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

}  // namespace corvane
