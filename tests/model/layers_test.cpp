// The folders of the program are layers: a file may include its own folder and the folders
// below it, never one above. This keeps the shape from drifting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace corvane {
namespace {

// The folder an `#include "folder/file.h"` line names, or nothing for any other line.
std::optional<std::string> IncludedFolder(const std::string& line) {
  const std::string prefix = "#include \"";
  if (!line.starts_with(prefix)) return std::nullopt;
  std::size_t slash = line.find('/', prefix.size());
  if (slash == std::string::npos) return std::nullopt;
  return line.substr(prefix.size(), slash - prefix.size());
}

TEST(Layers, NoFolderIncludesAFolderAboveIt) {
  // Lower numbers are lower layers; folders of one number never include each other.
  const std::map<std::string, int> rank = {
      {"platform", 0}, {"smtp", 1},   {"model", 1}, {"records", 2}, {"rules", 3}, {"delivery", 3},
      {"cluster", 4},  {"server", 5}, {"tools", 6}, {"ui", 6},      {"app", 7},
  };
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CORVANE_SOURCE_DIR "/src")) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    std::string folder = std::filesystem::relative(entry.path(), CORVANE_SOURCE_DIR "/src").begin()->string();
    if (folder == "watchdog") continue;  // a program of its own, checked below
    ASSERT_TRUE(rank.contains(folder)) << "a folder without a layer: " << folder;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::optional<std::string> included = IncludedFolder(line);
      if (!included || *included == folder) continue;
      const std::string& target = *included;
      ASSERT_TRUE(rank.contains(target)) << entry.path() << ": " << line;
      EXPECT_LT(rank.at(target), rank.at(folder)) << entry.path() << " includes a layer not below it: " << line;
    }
  }
  EXPECT_GT(files, 50);
}

TEST(Layers, TheCoreKnowsNothingOfQt) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CORVANE_SOURCE_DIR "/src")) {
    if (!entry.is_regular_file()) continue;
    std::string folder = std::filesystem::relative(entry.path(), CORVANE_SOURCE_DIR "/src").begin()->string();
    if (folder == "ui" || folder == "watchdog") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_FALSE(line.starts_with("#include <Q")) << entry.path() << ": " << line;
    }
  }
}

TEST(Layers, TheWatchdogLinksNothingOfTheFilterServer) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CORVANE_SOURCE_DIR "/src/watchdog")) {
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::optional<std::string> included = IncludedFolder(line);
      if (included) {
        EXPECT_EQ(*included, "watchdog") << entry.path() << ": " << line;
      }
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace corvane
