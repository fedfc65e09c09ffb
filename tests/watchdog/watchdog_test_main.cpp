// The watchdog's tests run on Qt's offscreen platform, in a process namespace of their own
// (see tests/CMakeLists.txt), so the only programs they count are the ones they start.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
