// Base64 (RFC 4648, standard alphabet) for the AUTH LOGIN exchange.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane {

std::string Base64Encode(std::string_view bytes);

// Throws Base64Error on a character outside the alphabet, misplaced padding or a length
// that cannot be Base64. Missing trailing padding is accepted.
std::string Base64Decode(std::string_view text);

struct Base64Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace corvane
