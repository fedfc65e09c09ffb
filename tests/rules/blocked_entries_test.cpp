/*
 * Takes one block list through adding, finding, counting, deleting and loading, and checks the
 * list in memory, its text file and the model snapshot against each other. The steps form one
 * sequence, so each expectation rests on the entries left by the steps before it.
 */
#include "rules/blocked_entries.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace corvane {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

TEST(BlockedEntries, AddsInSmallLettersMatchesWholeAndSavesEveryChange) {
  TempFolder dir;
  std::string file = dir.Folder() + "Blocked_Email_Adr.txt";
  Model model;
  BlockedEntries list({ModelItem::kBlockedSenders, ModelItem::kBlockedSenderCounter, ModelItem::kBlockedSenderStatus},
                      file, model);
  list.Add("Spammer@Example.COM");
  list.Add("spammer@example.com");
  list.Add("example.com");
  EXPECT_EQ(ReadFile(file), "example.com\r\nspammer@example.com\r\nspammer@example.com\r\n");
  EXPECT_EQ(list.Find("SPAMMER@example.com"), 1);
  EXPECT_EQ(list.Find("x@example.com"), -1) << "no domain entries";
  EXPECT_TRUE(list.FindAndCount("spammer@example.com", "status"));
  EXPECT_FALSE(list.FindAndCount("other@example.com", "other"));
  EXPECT_EQ(list.Counter(), 1);
  EXPECT_EQ(list.StatusLine(), "status");
  ModelSnapshot shown = model.Snapshot();
  EXPECT_EQ(shown.counters[ModelItem::kBlockedSenderCounter], 1);
  EXPECT_EQ(shown.texts[ModelItem::kBlockedSenderStatus], "status");
  EXPECT_EQ(shown.lists[ModelItem::kBlockedSenders], list.Entries());

  // Index 1 is the first of two equal addresses behind example.com; the second then moves up to
  // index 1.
  list.DeleteSelected(1);
  EXPECT_EQ(list.Find("spammer@example.com"), 1) << "the twin stays in force";
  list.DeleteSelected(-1);
  EXPECT_EQ(ReadFile(file), "example.com\r\nspammer@example.com\r\n");

  WriteFile(file, "1.2.3.4 \r\n\r\n");
  // Load sorts the empty line to index 0 and keeps the blank after the IP as part of that entry.
  list.Load();
  EXPECT_EQ(list.Find("1.2.3.4"), -1) << "a blank after the IP blocks nothing";
  EXPECT_EQ(list.Find(""), 0) << "an empty entry matches an empty text";

  std::filesystem::remove(file);
  // A missing file empties the list instead of keeping the old entries.
  list.Load();
  EXPECT_TRUE(list.Entries().empty());
}

}  // namespace
}  // namespace corvane
