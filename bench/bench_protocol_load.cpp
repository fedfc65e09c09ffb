// Load Protocol on a large exchanger protocol file, in process: the time the control thread
// spends reading it into the view's lines, and the memory it holds meanwhile (the process's
// peak resident size before and after). The window's own share (showing the kept lines) is
// not in it. Run by hand: build-bench/bench_protocol_load [megabytes, default 100]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/model.h"
#include "records/exchanger_protocol.h"
#include "records/protocol_files.h"
#include "records/settings_model.h"

namespace {

using namespace corvane;

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Delivery lines of about a hundred bytes, written a line at a time.
void WriteProtocol(const std::filesystem::path& file, std::size_t megabytes) {
  std::ofstream out(file, std::ios::binary);
  std::size_t written = 0;
  for (std::size_t i = 0; written < megabytes * 1024 * 1024; ++i) {
    std::string line = "14.12.2026 10:20:30 Email from sender" + std::to_string(i) +
                       "@example.org was deliverd to office-user@office.example\r\n";
    out << line;
    written += line.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench_protocol_load." + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "Exchanger_Logfile_14.12.2026.txt";
  WriteProtocol(file, megabytes);

  Model model;
  SettingsModel settings((folder / "config.txt").string(), SecretBox(folder / "secret.key"), &model);
  ExchangerProtocol protocol(file.string(), settings, &model);
  const long before = PeakKilobytes();
  const auto start = std::chrono::steady_clock::now();
  LoadExchangerProtocol(protocol, model);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long after = PeakKilobytes();
  const std::string shown = model.Snapshot().views[ModelItem::kExchangerProtocolView].Text();
  std::printf("file %zu MB: load %.0f ms, peak resident %ld -> %ld KB (+%ld KB), view %zu bytes\n", megabytes, ms,
              before, after, after - before, shown.size());
  std::filesystem::remove_all(folder);
  return 0;
}
