/*
 * Creates the counter displays and formats the numbers they show. MakeLedDisplay sets the look and
 * starts at 00000; later updates go through ShowCount, which takes its digits from CountText.
 */
#include "ui/led_display.h"

#include <QPalette>

namespace corvane {

QLCDNumber* MakeLedDisplay(const QString& name, const QString& hint, QWidget* parent) {
  auto* display = new QLCDNumber(5, parent);
  display->setObjectName(name);
  display->setToolTip(hint);
  display->setFixedSize(56, 20);
  display->setSegmentStyle(QLCDNumber::Flat);
  display->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  display->setLineWidth(1);
  // Needed for the grey Window colour to be painted behind the digits.
  display->setAutoFillBackground(true);
  QPalette palette = display->palette();
  palette.setColor(QPalette::Window, QColor(128, 128, 128));
  palette.setColor(QPalette::WindowText, QColor(0, 255, 255));
  // Light and Dark draw the lowered bevel around the digits; flat segments are all aqua.
  palette.setColor(QPalette::Light, QColor(224, 224, 224));
  palette.setColor(QPalette::Dark, QColor(64, 64, 64));
  display->setPalette(palette);
  ShowCount(display, 0);
  return display;
}

QString CountText(long value) {
  // Clamped first, because the field width below only pads and would let 123456 through as six
  // digits.
  long shown = value < 0 ? 0 : (value > 99999 ? 99999 : value);
  return QString("%1").arg(shown, 5, 10, QChar('0'));
}

// Passed as text, since a number would lose its leading zeros.
void ShowCount(QLCDNumber* display, long value) { display->display(CountText(value)); }

}  // namespace corvane
