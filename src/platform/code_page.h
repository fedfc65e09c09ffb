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

}  // namespace corvane
