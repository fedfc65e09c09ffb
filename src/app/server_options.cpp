#include "app/server_options.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/secret_box.h"
#include "platform/whole_number.h"

namespace corvane {

namespace {

// A test's shortened delay: a whole number of milliseconds, at least `minimum`.
std::optional<std::chrono::milliseconds> EnvMilliseconds(const char* name, long fallback, long minimum) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::chrono::milliseconds(fallback);
  std::optional<std::int32_t> number = ParseWholeNumber(value);
  if (!number || *number < minimum) {
    std::cerr << "Corvane: " << name << " must be a whole number of milliseconds, at least " << minimum
              << " (it is \"" << value << "\")\n";
    return std::nullopt;
  }
  return std::chrono::milliseconds(*number);
}

}  // namespace

std::optional<FilterServerOptions> ServerOptions(const std::string& home, bool show_protocol_views) {
  std::optional<std::chrono::milliseconds> sweep_interval = EnvMilliseconds("CORVANE_SWEEP_MS", 120000, 1);
  std::optional<std::chrono::milliseconds> startup_delay = EnvMilliseconds("CORVANE_STARTUP_MS", 4000, 0);
  if (!sweep_interval || !startup_delay) return std::nullopt;
  FilterServerOptions options;
  options.program_folder = ProgramFolder(home);
  std::error_code ignored;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ignored);
  options.lookup_tool = (exe.parent_path() / "corvane-lookup").string();
  options.secret_key_file = SecretBox::DefaultKeyFile().string();
  options.show_protocol_views = show_protocol_views;
  options.startup_delay = *startup_delay;
  options.sweep_interval = *sweep_interval;
  return options;
}

}  // namespace corvane
