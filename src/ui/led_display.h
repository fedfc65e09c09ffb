// The counter displays: five seven-segment digits with leading zeros, aqua on grey, in a
// lowered bevel.
#pragma once

#include <QLCDNumber>
#include <QString>

namespace corvane {

QLCDNumber* MakeLedDisplay(const QString& name, const QString& hint, QWidget* parent = nullptr);

// 42 shows 00042; a count above five digits shows 99999, a negative one 00000.
QString CountText(long value);
void ShowCount(QLCDNumber* display, long value);

}  // namespace corvane
