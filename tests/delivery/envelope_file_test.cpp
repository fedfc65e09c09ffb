#include "delivery/envelope_file.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace corvane {
namespace {

// An envelope of exactly `size` bytes: recipients of 32 bytes a line, the last one padded.
std::string EnvelopeOfSize(std::size_t size, std::size_t& recipients) {
  std::string text = "MAIL FROM:<s@a.example>\n";
  const std::string tail = "@office.example>\n";
  recipients = 0;
  while (text.size() < size) {
    std::string line = "RCPT TO:<r" + std::to_string(recipients++);
    const std::size_t rest = size - text.size();
    // A line of 32 bytes unless what is left is short of two lines; then the rest in one.
    const std::size_t want = rest < 64 ? rest : 32;
    line.append(want - line.size() - tail.size(), 'x');
    text += line + tail;
  }
  return text;
}

// The attribute is read whole whatever its size, up to what one attribute can hold; the
// first read's buffer is small, so sizes around it matter. /dev/shm (tmpfs) takes values
// larger than ext4's block.
TEST(EnvelopeFile, AnAttributeOfAnySizeIsReadWhole) {
  std::string pattern = "/dev/shm/corvane-envelope-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::filesystem::path folder(pattern);
  for (const std::size_t size : {60u, 4095u, 4096u, 4097u, 20000u, 65536u}) {
    std::size_t recipients = 0;
    const std::string envelope = EnvelopeOfSize(size, recipients);
    ASSERT_EQ(envelope.size(), size);
    const std::string path = (folder / ("MSG_" + std::to_string(size) + ".eml")).string();
    testing::WriteFile(path, "To: r@office.example\r\n\r\nx\r\n");
    if (::setxattr(path.c_str(), kEnvelopeAttribute, envelope.data(), envelope.size(), 0) != 0) {
      std::filesystem::remove_all(folder);
      GTEST_SKIP() << "this /dev/shm takes no attribute of " << size << " bytes: " << std::strerror(errno);
    }
    const std::optional<Envelope> read = ReadKeptEnvelope(path);
    ASSERT_TRUE(read.has_value()) << size;
    EXPECT_EQ(read->sender, "s@a.example") << size;
    EXPECT_EQ(read->recipients.size(), recipients) << size;
    EXPECT_EQ(KeepEnvelopeCopy(path), CopyOutcome::kWritten) << size;
    EXPECT_EQ(testing::ReadFile(EnvelopeFileOf(path)), envelope) << size;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace corvane
