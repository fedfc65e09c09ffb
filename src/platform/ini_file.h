// An INI file read and written the way the Windows private-profile functions do: sections
// and keys ignore case, a value is seen up to 2047 characters with blanks and one pair of
// enclosing quotes dropped, a written key changes in place or joins the end of its section,
// and every other line is kept. Text is 8-bit, lines are written with CR LF.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class IniDocument {
 public:
  static constexpr std::size_t kMaxValue = 2047;

  // An unreadable or missing file gives an empty document.
  static IniDocument Load(const std::filesystem::path& path);
  // A missing file gives an empty document; one that exists but cannot be read throws
  // std::runtime_error naming it.
  static IniDocument LoadExisting(const std::filesystem::path& path);
  static IniDocument Parse(std::string_view text);

  // The value, or nullopt when the section or key is missing.
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;

  void Write(std::string_view section, std::string_view key, std::string_view value);

  std::string Text() const;

  // Replaces the file atomically; throws FileWriteError naming it.
  void Save(const std::filesystem::path& path) const;

 private:
  // Index of the section's header line and one past its last line, or nullopt.
  std::optional<std::pair<std::size_t, std::size_t>> FindSection(std::string_view section) const;
  std::optional<std::size_t> FindKey(std::size_t begin, std::size_t end, std::string_view key) const;

  std::vector<std::string> lines_;
};

}  // namespace corvane
