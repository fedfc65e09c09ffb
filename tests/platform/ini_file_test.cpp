/*
 * Checks how IniDocument parses, looks up, changes and saves settings. Parse and Load give a
 * document, Read looks at it, and Write changes it in memory until Save puts it on disk. Lookups
 * ignore case, and lines that aren't settings survive a rewrite.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/atomic_file.h"
#include "support/temp_folder.h"

using namespace std::string_literals;

namespace corvane {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

TEST(IniDocument, ReadsAsThePrivateProfileFunctionsDo) {
  // The text is a std::string literal because it holds a zero byte, which would end a plain C
  // string early.
  IniDocument doc = IniDocument::Parse(
      "; comment\r\n"
      "[Server]\r\n"
      "Hold_Emails = 1 \r\n"
      "  ClearTime=\"  5 \"\r\n"
      "Empty=\r\n"
      "Dup=first\r\n"
      "Dup=second\r\n"
      "garbage line without equals\r\n"
      "[ spam ]\n"
      "SLS/RBL=0\n"
      "Quoted=\"a\"b\"\n"
      "One=\"\n"
      "[Server]\r\n"
      "Later=x\r\n"
      "Nul=ab\0cd\r\n"s);
  struct Case {
    std::string section, key;
    // Empty for a key or section that isn't there, unlike a key with nothing after its equals
    // sign, which gives an empty text.
    std::optional<std::string> value;
  };
  // Blanks around a value go first, then one enclosing pair of quotes. So the quoted 5 keeps its
  // inner blanks, "a"b" loses just the outer quotes, and a lone quote has no partner and stays.
  const std::vector<Case> cases = {
      {"server", "HOLD_EMAILS", "1"},
      {"Server", "ClearTime", "  5 "},
      {"Server", "Empty", ""},
      {"Server", "Dup", "first"},
      {"Spam", "sls/rbl", "0"},
      {"Spam", "Quoted", "a\"b"},
      {"Spam", "One", "\""},
      {"Server", "Missing", std::nullopt},
      {"Nowhere", "Hold_Emails", std::nullopt},
      // Only the first section of a name is looked at.
      {"Server", "Later", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(doc.Read(c.section, c.key), c.value) << c.key;
}

TEST(IniDocument, SeesAtMost2047CharactersOfAValue) {
  IniDocument doc = IniDocument::Parse("[S]\nK=" + std::string(5000, 'v') + "\n");
  EXPECT_EQ(doc.Read("S", "K")->size(), 2047u);
}

TEST(IniDocument, WritesInPlaceAtSectionEndOrInANewSectionAndKeepsOtherLines) {
  IniDocument doc = IniDocument::Parse("; keep me\n[A]\nx=1\nodd line\n\n[B]\ny=2\n");
  // This finds x=1 despite the case and rewrites that line with the caller's spelling of the key.
  doc.Write("a", "X", "9");
  // A new key goes after the last line with text in its section, before the blank line that
  // separates it from the next.
  doc.Write("A", "z", "3");
  doc.Write("C", "w", "4");
  EXPECT_EQ(doc.Text(), "; keep me\r\n[A]\r\nX=9\r\nodd line\r\nz=3\r\n\r\n[B]\r\ny=2\r\n[C]\r\nw=4\r\n");
}

TEST(IniDocument, SaveReplacesTheFileWholeAndReportsTheFileOnFailure) {
  TempFolder dir;
  auto path = dir.path() / "config.txt";
  WriteFile(path, "[A]\nx=1\n");
  IniDocument doc = IniDocument::Load(path);
  doc.Write("A", "x", "2");
  doc.Save(path);
  EXPECT_EQ(ReadFile(path), "[A]\r\nx=2\r\n");

  // A folder that is gone (root writes even read-only files, so this stands for both).
  auto unwritable = dir.path() / "gone" / "config.txt";
  try {
    doc.Save(unwritable);
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const FileWriteError& e) {
    // The message must name the file, so that whoever reads it knows which save failed.
    EXPECT_NE(std::string(e.what()).find(unwritable.string()), std::string::npos) << e.what();
  }
  if (geteuid() != 0) {
    chmod(path.c_str(), 0444);
    // Save must respect a read-only file and not replace it.
    EXPECT_THROW(doc.Save(path), FileWriteError);
  }
  // The failed saves left the earlier contents untouched. Loading a file that doesn't exist gives
  // an empty document, not an error.
  EXPECT_EQ(ReadFile(path), "[A]\r\nx=2\r\n");
  EXPECT_EQ(IniDocument::Load(dir.path() / "missing.txt").Text(), "");
}

}  // namespace
}  // namespace corvane
