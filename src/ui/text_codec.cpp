#include "ui/text_codec.h"

#include "platform/code_page.h"

namespace corvane {

QString FromCp1252(std::string_view text) {
  QString out;
  out.reserve(static_cast<int>(text.size()));
  for (char c : text) out.append(QChar(static_cast<char16_t>(Cp1252ToCodePoint(c))));
  return out;
}

std::string ToCp1252(const QString& text) {
  return Utf8ToCp1252(text.toUtf8().toStdString());
}

}  // namespace corvane
