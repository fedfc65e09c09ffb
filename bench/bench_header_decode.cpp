// The cost of reading a hostile address header: 1 MiB of encoded-word openings that never
// close ("=?a?B?x" again and again), of openings with a far end, and of plain addresses,
// each decoded and split as the sweep does for a message without envelope. Prints the
// time of each; the goal for 1 MiB is under 50 ms. Run by hand: build-bench/bench_header_decode
#include <chrono>
#include <cstdio>
#include <string>

#include "delivery/header_addresses.h"

namespace {

double Millis(const std::string& value) {
  auto start = std::chrono::steady_clock::now();
  std::string decoded = corvane::DecodeEncodedWords(value);
  auto list = corvane::ParseAddressList(value);
  auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("  (%zu bytes decoded, %zu entries)\n", decoded.size(), list.size());
  return took;
}

std::string Repeat(const std::string& piece, std::size_t size) {
  std::string out;
  while (out.size() < size) out += piece;
  return out;
}

}  // namespace

int main() {
  const std::size_t kSize = 1 << 20;
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      {"never closed", Repeat("=?a?B?x", kSize)},
      {"closed only at the end", Repeat("=?a?B?x", kSize) + "?="},
      {"half-open Q words", Repeat("=?utf-8?Q?a=3D", kSize)},
      {"plain addresses", Repeat("Some Name <someone@example.org>, ", kSize)},
  };
  for (const Case& c : cases) {
    double ms = Millis(c.value);
    std::printf("%-24s %7.1f ms for %zu bytes (goal < 50 ms)\n", c.name, ms, c.value.size());
  }
  return 0;
}
