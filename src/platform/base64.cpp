/*
 * Encodes three bytes at a time into four characters, and decodes by collecting six bits per
 * character and giving out a byte whenever eight are there. Both directions use the one alphabet,
 * from which the decoding table is built at compile time.
 */
#include "platform/base64.h"

#include <array>

namespace corvane {

namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> MakeDecodeTable() {
  std::array<int, 256> table{};
  // Zero is a valid value ('A'), so characters outside the alphabet are marked with -1.
  for (int& v : table) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  }
  return table;
}
constexpr std::array<int, 256> kDecode = MakeDecodeTable();
}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes remain, padded with zero bits: "Ma" gives "TWE=", "M" gives "TQ==".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::size_t padding = 0;
  // Takes off at most two; a further '=' stays in the text and makes the decoding throw.
  while (!text.empty() && text.back() == '=' && padding < 2) {
    text.remove_suffix(1);
    ++padding;
  }
  // A single left-over character holds six bits, too few for a byte. "TQ" and "TQ==" pass, "TQ="
  // fails the next check.
  if (text.size() % 4 == 1) throw Base64Error("Invalid Base64 length");
  if (padding > 0 && (text.size() + padding) % 4 != 0) throw Base64Error("Invalid Base64 padding");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0) throw Base64Error("Invalid Base64 character");
    // Old bits shift out at the top of `acc` harmlessly, since only the lowest `bits` are still to
    // be used. Fewer than eight left at the end give no byte.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace corvane
