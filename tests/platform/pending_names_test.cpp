#include "platform/pending_names.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Two sessions may draw the same name: the second must neither get it nor release it.
TEST(PendingNames, OnlyTheHoldThatTookANameReleasesIt) {
  PendingNames names;
  {
    PendingNames::Hold first(names);
    ASSERT_TRUE(first.Take("MSG_1.eml"));
    {
      PendingNames::Hold second(names);
      EXPECT_FALSE(second.Take("MSG_1.eml")) << "held by the first";
      EXPECT_TRUE(second.Take("MSG_2.eml"));
    }
    EXPECT_TRUE(names.Contains("MSG_1.eml")) << "the second hold's end leaves the first's name";
    EXPECT_FALSE(names.Contains("MSG_2.eml"));
    EXPECT_TRUE(first.Take("MSG_3.eml"));
    EXPECT_FALSE(names.Contains("MSG_1.eml")) << "a new name replaces the old";
  }
  EXPECT_FALSE(names.Contains("MSG_3.eml"));

  PendingNames::Hold kept(names);
  ASSERT_TRUE(kept.Take("MSG_4.eml"));
  kept.KeepForever();
  kept.Release();
  EXPECT_TRUE(names.Contains("MSG_4.eml")) << "a file that must not be sent stays passed over";
}

}  // namespace
}  // namespace corvane
