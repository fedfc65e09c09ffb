// The window shows Unicode; the core keeps 8-bit Windows-1252 text.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace corvane {

QString FromCp1252(std::string_view text);
// Characters the code page lacks become "?".
std::string ToCp1252(const QString& text);

}  // namespace corvane
