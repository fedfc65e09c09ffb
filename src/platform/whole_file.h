// Reading a whole file into memory, for the small files that are read whole (settings, list
// files, protocol views): the one place that knows how, with errors that name the file.
// Every read is bounded and never waits on a FIFO or a device.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// What a file of each kind may hold; a larger one is refused as a whole.
inline constexpr std::uint64_t kSettingsFileLimit = 1024 * 1024;
inline constexpr std::uint64_t kListFileLimit = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kProtocolFileLimit = 1024ull * 1024 * 1024;

// The bytes of a file of the working folder, reached through no link (link_free_files.h),
// or nullopt when it does not exist. Throws std::system_error naming the file when it
// cannot be read, is a link, is no regular file or holds more than `max_bytes`.
std::optional<std::string> ReadWholeFile(const std::string& path, std::uint64_t max_bytes);

// The same for the file `name` of `folder` (a descriptor from OpenFolderBase), `path` its
// path for the errors' texts.
std::optional<std::string> ReadWholeFileAt(int folder, const std::string& name, const std::string& path,
                                           std::uint64_t max_bytes);

// The same, handed to `piece` a piece at a time, so a large file is never held whole;
// false when it does not exist.
bool ReadFileInPieces(const std::string& path, std::uint64_t max_bytes,
                      const std::function<void(std::string_view piece)>& piece);

// The same for a file outside the working folder (/etc/resolv.conf, a file the operator
// chose), whose links are followed.
std::optional<std::string> ReadFileFollowingLinks(const std::string& path, std::uint64_t max_bytes);

}  // namespace corvane
