/*
 * Compares the last byte as unsigned, so "Failed!" stays as it is, "Why?" becomes "Why?." and an
 * empty text becomes ".".
 */
#include "rules/operator_notices.h"

namespace corvane {

std::string StandardErrorText(const std::string& text) {
  if (!text.empty() && static_cast<unsigned char>(text.back()) <= '.') return text;
  return text + ".";
}

}  // namespace corvane
