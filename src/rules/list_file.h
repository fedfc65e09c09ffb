// List files: one entry per line, every line ended by CR LF, written whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

// Replaces the file atomically (not flushed to disk) with the lines; throws FileWriteError
// naming it.
void SaveListFile(const std::string& path, const std::vector<std::string>& lines);

// The file's lines (ended by LF, CR LF or CR), or nullopt when it does not exist. Throws
// std::runtime_error naming the file when it exists but cannot be read.
std::optional<std::vector<std::string>> LoadListFile(const std::string& path);

}  // namespace corvane
