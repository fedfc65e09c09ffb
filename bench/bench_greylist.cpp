// The grey list's own cost of one RCPT TO, in process, against a list of 1,000 and of
// 1,000,000 keys read from Greylist.txt at the load (100 keys for each of many client
// addresses), the different-domain rule on, the bound in all raised over the keys, the
// background saver writing the file as it does in the server: a known key (the lookup and
// the rule) and a new key from one client (the rule and the add; past the client's 1,000
// keys each add also removes its oldest). The loopback round trip that bench/
// run_greylist_bench.sh measures with it is left out. Run by hand:
// build-bench/bench_greylist
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/model.h"
#include "platform/clock.h"
#include "platform/time_formats.h"
#include "records/name_stamps.h"
#include "records/settings_model.h"
#include "rules/block_list.h"
#include "rules/greylist.h"

namespace {

using namespace corvane;

struct Cost {
  double known_ns;
  double added_ns;
  double load_ms;
};

template <typename F>
double NanosEach(int count, F&& f) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) f(i);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / count;
}

Cost Measure(const std::filesystem::path& folder, int keys, int count) {
  std::filesystem::create_directories(folder);
  {
    std::ofstream file(folder / "Greylist.txt", std::ios::binary);
    char line[128];
    for (int i = 0; i < keys; ++i) {
      int c = i / 100;
      int n = std::snprintf(line, sizeof line, "r%07d@office.example - 10.%d.%d.%d - s%d@d%d.example\r\n", i,
                            c / 65536 % 256, c / 256 % 256, c % 256, i, c);
      file.write(line, n);
    }
  }
  SystemClock clock;
  TimeFormats formats;
  NameStamps stamps(clock, formats, (folder / "Protocol/").string());
  Model model;
  SettingsModel settings((folder / "config.txt").string(), SecretBox(folder / "secret.key"), &model);
  settings.Put(Setting::kDifferentDomains, "1");
  settings.Put(Setting::kGreylistMaxKeys, "2000000");
  BlockList block_list(ResolverConfig{}, nullptr, stamps, model);
  Greylist grey((folder / "Greylist.txt").string(), settings, stamps, block_list, model);
  auto start = std::chrono::steady_clock::now();
  grey.Load();
  Cost cost{};
  cost.load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  grey.GreylistRecipient("office@bench.example", "127.0.0.1", "load@bench.example");
  cost.known_ns = NanosEach(count, [&](int) {
    if (grey.GreylistRecipient("office@bench.example", "127.0.0.1", "load@bench.example") != GreylistVerdict::kKnown) {
      std::abort();
    }
  });
  const std::string run = std::to_string(keys);
  cost.added_ns = NanosEach(count, [&](int i) {
    if (grey.GreylistRecipient("n" + run + "-" + std::to_string(i) + "@bench.example", "127.0.0.1",
                               "load@bench.example") != GreylistVerdict::kFirstContact) {
      std::abort();
    }
  });
  grey.FlushSaves();
  return cost;
}

}  // namespace

int main() {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench_greylist." + std::to_string(getpid()));
  const int count = 20000;
  const int sizes[] = {1000, 1000000};
  Cost costs[2];
  for (int s = 0; s < 2; ++s) {
    costs[s] = Measure(folder / std::to_string(sizes[s]), sizes[s], count);
    std::printf("%8d keys: known key %.0f ns, new key %.0f ns (%d each); load %.0f ms\n", sizes[s], costs[s].known_ns,
                costs[s].added_ns, count, costs[s].load_ms);
  }
  std::printf("at %d keys / at %d keys: known key %.2f, new key %.2f (goal <= 2)\n", sizes[1], sizes[0],
              costs[1].known_ns / costs[0].known_ns, costs[1].added_ns / costs[0].added_ns);
  std::filesystem::remove_all(folder);
  return 0;
}
