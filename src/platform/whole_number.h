// Whole numbers as the settings store them: decimal with an optional sign, or hexadecimal
// after "$" or "0x".
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace corvane {

std::optional<std::int32_t> ParseWholeNumber(std::string_view text);

// Like ParseWholeNumber, but throws ConversionError("'text' is not a valid integer value").
std::int32_t ToWholeNumber(std::string_view text);

struct ConversionError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

}  // namespace corvane
