// Windows-1252 case mapping as 256-entry tables (accented letters included), for list
// entries and scanned text, which are 8-bit text in that code page.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

char Cp1252Upper(char c);
char Cp1252Lower(char c);
std::string Cp1252Upper(std::string_view text);
std::string Cp1252Lower(std::string_view text);

bool EqualsNoCaseCp1252(std::string_view a, std::string_view b);

// <0, 0, >0 comparing both texts in small letters, byte by byte.
int CompareNoCaseCp1252(std::string_view a, std::string_view b);

// The Unicode code point of a Windows-1252 byte (an undefined byte stands for itself).
char32_t Cp1252ToCodePoint(char c);

// UTF-8 text in Windows-1252: each character that the code page has becomes its byte, any
// other character (and any malformed sequence) becomes "?".
std::string Utf8ToCp1252(std::string_view utf8);

// Text in the named MIME charset (letter case ignored) in Windows-1252, where it can be:
// UTF-8 and ISO-8859-15 are converted, US-ASCII, ISO-8859-1 and Windows-1252 stand as they
// are, and text in any other charset is kept byte for byte.
std::string CharsetToCp1252(std::string_view charset, std::string_view text);

}  // namespace corvane
