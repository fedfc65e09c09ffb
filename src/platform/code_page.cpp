#include "platform/code_page.h"

#include <array>

namespace corvane {

namespace {

struct Tables {
  std::array<unsigned char, 256> upper{};
  std::array<unsigned char, 256> lower{};
};

constexpr Tables MakeTables() {
  Tables t;
  for (int i = 0; i < 256; ++i) {
    t.upper[i] = static_cast<unsigned char>(i);
    t.lower[i] = static_cast<unsigned char>(i);
  }
  auto pair = [&t](int small, int capital) {
    t.upper[small] = static_cast<unsigned char>(capital);
    t.lower[capital] = static_cast<unsigned char>(small);
  };
  for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
  pair(0x9A, 0x8A);  // š Š
  pair(0x9C, 0x8C);  // œ Œ
  pair(0x9E, 0x8E);  // ž Ž
  pair(0xFF, 0x9F);  // ÿ Ÿ
  for (int c = 0xE0; c <= 0xFE; ++c) {
    if (c != 0xF7) pair(c, c - 32);  // à..þ, but ÷ has no capital (× is not a letter)
  }
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

char Cp1252Upper(char c) { return static_cast<char>(kTables.upper[static_cast<unsigned char>(c)]); }
char Cp1252Lower(char c) { return static_cast<char>(kTables.lower[static_cast<unsigned char>(c)]); }

std::string Cp1252Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Cp1252Upper(c);
  return out;
}

std::string Cp1252Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Cp1252Lower(c);
  return out;
}

bool EqualsNoCaseCp1252(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Cp1252Lower(a[i]) != Cp1252Lower(b[i])) return false;
  }
  return true;
}

int CompareNoCaseCp1252(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(Cp1252Lower(a[i]));
    auto y = static_cast<unsigned char>(Cp1252Lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace corvane
