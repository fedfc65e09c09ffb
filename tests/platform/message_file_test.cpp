#include "platform/message_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>

#include "support/temp_folder.h"

namespace corvane {
namespace {

TEST(MessageFile, AStreamThatCannotReadEveryByteGoesBadInsteadOfEndingEarly) {
  testing::TempFolder dir;
  MessageFile file(dir.path());
  file.Append(std::string(200000, 'x'));
  file.Flush();
  {
    MessageStreamBuf whole("R: 1\r\n", file);
    std::istream in(&whole);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text.size(), 6u + 200000u);
  }
  ASSERT_EQ(::ftruncate(file.Descriptor(), 100000), 0);  // the disk lost the rest
  MessageStreamBuf shortened("", file);
  std::istream in(&shortened);
  char buffer[4096];
  std::size_t got = 0;
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) got += static_cast<std::size_t>(in.gcount());
  EXPECT_TRUE(in.bad()) << "a reader must not take " << got << " bytes for the whole message";
}

TEST(MessageFile, LinkAsNamesTheUnnamedFileAndNeverReplacesAnother) {
  testing::TempFolder dir;
  const std::string taken = (dir.path() / "taken.eml").string();
  const std::string free = (dir.path() / "free.eml").string();
  testing::WriteFile(taken, "older");
  MessageFile file(dir.path());
  file.Append("Subject: kept\r\n");  // still in the buffer: naming writes it first
  EXPECT_EQ(file.LinkAs(taken), EEXIST);
  EXPECT_EQ(testing::ReadFile(taken), "older");
  ASSERT_EQ(file.LinkAs(free), 0);
  EXPECT_EQ(testing::ReadFile(free), "Subject: kept\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no other name appeared";
}

}  // namespace
}  // namespace corvane
