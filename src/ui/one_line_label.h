// A label that never takes a second line nor widens its layout: a text too wide for its
// place is drawn in a smaller font, and only past that cut at the end, whole in its tooltip.
#pragma once

#include <QLabel>

namespace corvane {

class OneLineLabel : public QLabel {
 public:
  OneLineLabel() = default;

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvane
