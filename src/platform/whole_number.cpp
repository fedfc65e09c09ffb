/*
 * Takes an optional sign, an optional hexadecimal prefix and then digits to the end of the text;
 * blanks are refused. The value is built in 64 bits and narrowed only after the final range check.
 */
#include "platform/whole_number.h"

#include <string>

namespace corvane {

std::optional<std::int32_t> ParseWholeNumber(std::string_view text) {
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (!digits.empty() && digits.front() == '$') {
    base = 16;
    digits.remove_prefix(1);
  } else if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  // Reached also by a lone sign or a bare prefix, such as "-" or "0x".
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    // Bounding the value after each digit keeps this product within 64 bits however long the text
    // is. Decimal may reach 2147483648, which only a minus sign brings into range.
    value = value * base + d;
    // Hexadecimal may name the full 32-bit pattern, as 0xFFFFFFFF for -1.
    if (value > (base == 16 ? 0xFFFFFFFFLL : 0x80000000LL)) return std::nullopt;
  }
  // $FFFFFFFE is 4294967294, which becomes -2; the sign comes afterwards, so -$FFFFFFFE gives 2.
  if (base == 16 && value > 0x7FFFFFFF) value -= 0x100000000LL;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int32_t ToWholeNumber(std::string_view text) {
  std::optional<std::int32_t> value = ParseWholeNumber(text);
  if (!value) throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
  return *value;
}

}  // namespace corvane
