#include "platform/message_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
}  // namespace corvane
