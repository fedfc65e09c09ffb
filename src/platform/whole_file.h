// Reading a whole file into memory, for the small files that are read whole (settings, list
// files, protocol views): the one place that knows how, with errors that name the file.
#pragma once

#include <optional>
#include <string>

namespace corvane {

// The file's bytes, or nullopt when it does not exist. Throws std::system_error naming the
// file when it exists but cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace corvane
