/*
 * Converts byte by byte towards the window, and through UTF-8 on the way back.
 */
#include "ui/text_codec.h"

#include "platform/code_page.h"

namespace corvane {

QString FromCp1252(std::string_view text) {
  QString out;
  out.reserve(static_cast<int>(text.size()));
  for (char c : text) out.append(QChar(static_cast<char16_t>(Cp1252ToCodePoint(c))));
  return out;
}

std::string ToCp1252(const QString& text) { return Utf8ToCp1252(text.toUtf8().toStdString()); }

std::string FieldText(const QString& text) {
  std::string bytes = ToCp1252(text);
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and be dropped as
  // control characters.
  std::erase_if(bytes, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  return bytes;
}

}  // namespace corvane
