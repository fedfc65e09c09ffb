/*
 * Checks how a message file is searched for blocked words and how the word list behind that search
 * is kept. FileContainsWord is tested on its own for letter case, line breaks, NUL characters and
 * the scan limit. FindBlockedWord is then tested through a list that is added to, deleted from and
 * loaded again, with the filter switched by a setting.
 */
#include "rules/blocked_words.h"

#include "support/records_fixture.h"

namespace corvane {
namespace {

using testing::ReadFile;
using testing::WriteFile;

class BlockedWordsTest : public testing::RecordsFixture {
 protected:
  // Each call overwrites the same message.eml, so a path returned earlier then leads to the newer
  // text.
  std::string Message(const std::string& text) {
    std::string path = dir_.Folder() + "message.eml";
    WriteFile(path, text);
    return path;
  }
  BlockedWords words_{dir_.Folder() + "Blocked_Words.txt", settings_, model_};
};

TEST_F(BlockedWordsTest, FileContainsWordCases) {
  struct Case {
    std::string message, word;
    bool found;
  };
  // A lone LF, a lone CR and the pair LF CR each count as one CR LF, while CR CR counts as two.
  // Blanks belong to the word, so " CASH " is not found where a line break follows "cash".
  const std::vector<Case> cases = {
      {"Subject: Free CaSh now\r\n\r\nbody\r\n", "cash", true},
      {"Subject: x\r\n\r\nI like Cashews\r\n", "CASH", true},
      {"Subject: x\r\n\r\nsay cash\r\n", " CASH ", false},
      {"Subject: x\r\n\r\nsay cash now\r\n", " CASH ", true},
      {"a\nb", "A\r\nB", true},
      {"a\rb", "A\r\nB", true},
      {"a\n\rb", "A\r\nB", true},
      {"a\r\rb", "A\r\n\r\nB", true},
      {std::string("clean\0cash", 10), "CASH", true},  // a NUL hides nothing after it
      {std::string("x\0y", 3), std::string("X\0Y", 3), true},
      {"M\xfcLLER", "m\xdcller", true},
      {"Q0FTSA==", "CASH", false},  // base64 is not decoded
      {"anything", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlockedWords::FileContainsWord(Message(c.message), c.word), c.found) << c.message << "/" << c.word;
  }
}

TEST_F(BlockedWordsTest, OnlyTheFirstMillionCharactersAreScanned) {
  // The pad and the four letters fill the limit exactly; one more x pushes the last letter beyond
  // it.
  std::string pad(BlockedWords::kScanLimit - 4, 'x');
  EXPECT_TRUE(BlockedWords::FileContainsWord(Message(pad + "CASH"), "cash"));
  EXPECT_FALSE(BlockedWords::FileContainsWord(Message(pad + "xCASH"), "cash"));
  // Line breaks made CR LF count with their new length.
  std::string lf(BlockedWords::kScanLimit / 2 - 1, '\n');
  // The line feeds double to two characters less than an even limit, leaving room for only "CA".
  EXPECT_FALSE(BlockedWords::FileContainsWord(Message(lf + "CASH"), "cash"));
  EXPECT_THROW(BlockedWords::FileContainsWord(dir_.Folder() + "missing.eml", "x"), std::runtime_error);
}

TEST_F(BlockedWordsTest, ReportsTheFirstWordInListOrderWhileActive) {
  words_.AddWord("viagra");
  words_.AddWord("cash");
  words_.AddWord("");
  EXPECT_EQ(words_.Words(), (std::vector<std::string>{"", "CASH", "VIAGRA"}));
  EXPECT_EQ(ReadFile(dir_.path() / "Blocked_Words.txt"), "\r\nCASH\r\nVIAGRA\r\n");
  std::string message = Message("Viagra and cash\r\n");
  EXPECT_EQ(words_.FindBlockedWord(message).index, -1) << "the filter is off";
  // The setting is read at scan time, so words added while the filter was off count at once.
  settings_.Put(Setting::kBlockedWords, "1");
  BlockedWords::Hit hit = words_.FindBlockedWord(message);
  // The empty word holds index 0 but matches nothing, so CASH at index 1 is the first hit,
  // although Viagra comes first in the message.
  EXPECT_EQ(hit.index, 1);
  EXPECT_EQ(hit.word, "CASH");
  EXPECT_EQ(words_.FindBlockedWord(Message("clean\r\n")).index, -1);

  words_.DeleteWord(1);
  words_.DeleteWord(-1);
  EXPECT_EQ(ReadFile(dir_.path() / "Blocked_Words.txt"), "\r\nVIAGRA\r\n");
  // The scan follows every change of the list at once.
  message = Message("Viagra and cash\r\n");
  hit = words_.FindBlockedWord(message);
  EXPECT_EQ(hit.word, "VIAGRA");
  EXPECT_EQ(hit.index, 1);
  words_.AddWord("and");
  EXPECT_EQ(words_.FindBlockedWord(message).word, "AND");
}

TEST_F(BlockedWordsTest, LoadKeepsTheFilesLetters) {
  WriteFile(dir_.path() / "Blocked_Words.txt", "spam\r\nAbc\r\n");
  words_.Load();
  EXPECT_EQ(words_.Words(), (std::vector<std::string>{"Abc", "spam"}));
  settings_.Put(Setting::kBlockedWords, "1");
  // Matching ignores case, but the hit carries the spelling from the file.
  EXPECT_EQ(words_.FindBlockedWord(Message("SPAM")).word, "spam");
  WriteFile(dir_.path() / "Blocked_Words.txt", "eggs\r\n");
  words_.Load();
  EXPECT_EQ(words_.FindBlockedWord(Message("SPAM")).index, -1) << "a new load replaces the prepared words";
  EXPECT_EQ(words_.FindBlockedWord(Message("ham and eggs")).word, "eggs");
}

}  // namespace
}  // namespace corvane
