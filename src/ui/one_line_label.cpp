#include "ui/one_line_label.h"

#include <QPainter>
#include <QStyle>

namespace corvane {

namespace {
// Below this a date and time grow hard to read: the text is cut instead.
constexpr int kSmallestPixelSize = 9;
}  // namespace

QSize OneLineLabel::minimumSizeHint() const {
  if (wordWrap()) return QLabel::minimumSizeHint();
  // One line high, and as narrow as the layout likes: the paint fits the text to the width.
  return {0, QLabel::minimumSizeHint().height()};
}

void OneLineLabel::paintEvent(QPaintEvent* event) {
  if (wordWrap()) {
    QLabel::paintEvent(event);
    return;
  }
  const QRect area = contentsRect();
  // Known here only, where text and width meet: QLabel announces no change of its text.
  if (fontMetrics().horizontalAdvance(text()) <= area.width()) {
    if (!toolTip().isEmpty()) setToolTip({});
    QLabel::paintEvent(event);  // as any label, with its selection
    return;
  }
  QFont font = this->font();
  int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
  while (QFontMetrics(font).horizontalAdvance(text()) > area.width() && pixels > kSmallestPixelSize) {
    font.setPixelSize(--pixels);
  }
  const QFontMetrics metrics(font);
  const QString shown = metrics.elidedText(text(), Qt::ElideRight, area.width());
  const QString tip = shown == text() ? QString() : text();
  if (toolTip() != tip) setToolTip(tip);
  QPainter painter(this);
  painter.setFont(font);
  const auto align = static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment()));
  style()->drawItemText(&painter, area, align, palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace corvane
