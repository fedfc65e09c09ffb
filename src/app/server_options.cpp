#include "app/server_options.h"

#include <cstdlib>
#include <iostream>

#include "platform/name_servers.h"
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
    std::cerr << "Corvane: " << name << " must be a whole number of milliseconds, at least " << minimum << " (it is \""
              << value << "\")\n";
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
  // The block list is asked through the system's name servers; for tests, one of its own.
  if (const char* dns = std::getenv("CORVANE_DNS"); dns != nullptr && *dns != '\0') {
    std::optional<NameServer> server = ParseNameServer(dns);
    if (!server) {
      std::cerr << "Corvane: CORVANE_DNS must be IP or IP:PORT (it is \"" << dns << "\")\n";
      return std::nullopt;
    }
    options.block_list_dns.servers = {*server};
  } else {
    options.block_list_dns = ReadResolvConf();
  }
  options.secret_key_file = SecretBox::DefaultKeyFile().string();
  options.show_protocol_views = show_protocol_views;
  options.startup_delay = *startup_delay;
  options.sweep_interval = *sweep_interval;
  // For tests only: an update server on loopback in place of the maker's.
  if (const char* host = std::getenv("CORVANE_UPDATE_HOST"); host != nullptr && *host != '\0') {
    options.update_host = host;
  }
  return options;
}

}  // namespace corvane
