// The window's tests run on Qt's offscreen platform: no display needed, same widgets.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/process_setup.h"
#include "ui/window_program.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  corvane::SetUpProcess();
  QApplication app(argc, argv);
  corvane::ApplyWindowLook(app);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
