// The window shows Unicode; the core keeps 8-bit Windows-1252 text.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace corvane {

QString FromCp1252(std::string_view text);
// Characters the code page lacks become "?".
std::string ToCp1252(const QString& text);
// What an entry field holds, for the core: one line, so control characters (a pasted line
// break above all) are dropped; they would split a list entry or a settings line in its file.
std::string FieldText(const QString& text);

}  // namespace corvane
