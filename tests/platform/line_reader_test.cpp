#include "platform/line_reader.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/memory_connection.h"

namespace corvane {
namespace {

using testing::MemoryConnection;
using namespace std::chrono_literals;

TEST(LineReader, EndsLinesAtLineFeedAndDropsOneCarriageReturn) {
  MemoryConnection conn({"a\r\nb\nc\r\r\n", "d\re\n"});
  LineReader reader(conn, 1s);
  EXPECT_EQ(reader.ReadLine(), "a");
  EXPECT_EQ(reader.ReadLine(), "b");
  EXPECT_EQ(reader.ReadLine(), "c\r");
  EXPECT_EQ(reader.ReadLine(), "d\re");
  EXPECT_THROW(reader.ReadLine(), ConnectionError);
}

TEST(LineReader, TakesA16384ByteLineAndRefusesOneByteMore) {
  std::string longest(LineReader::kMaxLine - 1, 'x');
  MemoryConnection ok({longest + "\r\n"});  // the CR counts: 16384 bytes before the LF
  LineReader reader(ok, 1s);
  EXPECT_EQ(reader.ReadLine(), longest);

  // Past the limit the line is skipped to its LF, and the next one is read as usual.
  std::string cr_lines;
  while (cr_lines.size() <= LineReader::kMaxLine) cr_lines += "NOOP\r";
  MemoryConnection bad({cr_lines, std::string(70'000, 'y') + "\nNEXT\r\n"});
  LineReader reader2(bad, 1s);
  EXPECT_THROW(reader2.ReadLine(), LineTooLong);
  EXPECT_EQ(reader2.ReadLine(), "NEXT");

  // A masked line stays masked however long it is.
  std::vector<std::string> seen;
  MemoryConnection secret({"AUTH PLAIN " + std::string(20'000, 's') + "\r\nNOOP\r\n"});
  LineReader reader3(secret, 1s);
  reader3.SetObserver({[&](std::string_view b) { seen.emplace_back(b); },
                       [&](std::string_view shown) { seen.emplace_back(std::string(shown) + "<masked>"); }});
  auto after_mechanism = [](std::string_view) -> std::optional<std::size_t> { return 11; };
  EXPECT_THROW(reader3.ReadLine(after_mechanism), LineTooLong);
  EXPECT_EQ(reader3.ReadLine(), "NOOP");
  for (const std::string& chunk : seen) EXPECT_EQ(chunk.find("sss"), std::string::npos) << chunk.substr(0, 40);
}

TEST(LineReader, DataPiecesAreTheBytesAsTheyCameWithLongLinesInPieces) {
  MemoryConnection conn({"a\r\nb\nc\r", "\n" + std::string(20'000, 'z') + "\r\n.\r\n"});
  LineReader reader(conn, 1s);
  EXPECT_EQ(reader.ReadDataPiece(), "a\r\n");
  EXPECT_EQ(reader.ReadDataPiece(), "b\n");
  EXPECT_EQ(reader.ReadDataPiece(), "c\r\n");
  EXPECT_EQ(reader.ReadDataPiece(), std::string(LineReader::kMaxLine, 'z'));
  EXPECT_EQ(reader.ReadDataPiece(), std::string(20'000 - LineReader::kMaxLine, 'z') + "\r\n");
  EXPECT_EQ(reader.ReadDataPiece(), ".\r\n");
  EXPECT_THROW(reader.ReadDataPiece(), ConnectionError);
}

TEST(LineReader, ReportsChunksAsReceivedAndMasksAnswerLines) {
  std::vector<std::string> seen;
  auto observe = [&](LineReader& reader) {
    reader.SetObserver({[&](std::string_view b) { seen.emplace_back(b); },
                        [&](std::string_view shown) { seen.emplace_back(std::string(shown) + "<masked>"); }});
  };
  // Pipelined lines in one chunk give one entry; a line split over two chunks gives two.
  MemoryConnection conn({"EHLO a\r\nNOOP\r\n", "MA", "IL\r\n"});
  LineReader reader(conn, 1s);
  observe(reader);
  EXPECT_EQ(reader.ReadLine(), "EHLO a");
  EXPECT_EQ(reader.ReadLine(), "NOOP");
  EXPECT_EQ(reader.ReadLine(), "MAIL");
  EXPECT_EQ(seen, (std::vector<std::string>{"EHLO a\r\nNOOP\r\n", "MA", "IL\r\n"}));

  // An answer that arrives together with the command before it is still never shown.
  seen.clear();
  MemoryConnection auth({"AUTH LOGIN\r\nc2VjcmV0\r\nNOOP\r\n"});
  LineReader reader2(auth, 1s);
  observe(reader2);
  EXPECT_EQ(reader2.ReadLine(), "AUTH LOGIN");
  EXPECT_EQ(reader2.ReadLine(LineReader::MaskWhole), "c2VjcmV0");
  EXPECT_EQ(reader2.ReadLine(), "NOOP");
  EXPECT_EQ(seen, (std::vector<std::string>{"AUTH LOGIN\r\n", "<masked>", "NOOP\r\n"}));

  // A rule may leave the start of a line readable and mask the rest.
  seen.clear();
  MemoryConnection plain({"AUTH PLAIN c2VjcmV0\r\nNOOP\r\n"});
  LineReader reader3(plain, 1s);
  observe(reader3);
  auto after_mechanism = [](std::string_view line) -> std::optional<std::size_t> { return line.rfind(' ') + 1; };
  EXPECT_EQ(reader3.ReadLine(after_mechanism), "AUTH PLAIN c2VjcmV0");
  EXPECT_EQ(reader3.ReadLine(after_mechanism), "NOOP");
  EXPECT_EQ(seen, (std::vector<std::string>{"AUTH PLAIN <masked>", "<masked>"}));
}

// Gives one byte per read after a pause, as a client that trickles its lines does.
class TrickleConnection : public MemoryConnection {
 public:
  TrickleConnection(std::string bytes, std::chrono::milliseconds pause)
      : MemoryConnection({std::move(bytes)}), pause_(pause) {}
  std::size_t Read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) override {
    if (timeout < pause_) {
      std::this_thread::sleep_for(timeout);
      throw ReadTimeout("Timeout");
    }
    std::this_thread::sleep_for(pause_);
    return MemoryConnection::Read(buffer, 1, timeout);
  }

 private:
  std::chrono::milliseconds pause_;
};

TEST(LineReader, ALineMustBeWholeWithinTheTimeOutHoweverItTrickles) {
  // Each byte comes well within the time-out, the whole line does not.
  TrickleConnection slow("NOOP\r\n", 60ms);
  LineReader reader(slow, 200ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(reader.ReadLine(), ReadTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  TrickleConnection fast("NOOP\r\nQUIT\r\n", 10ms);
  LineReader reader2(fast, 500ms);
  EXPECT_EQ(reader2.ReadLine(), "NOOP");
  EXPECT_EQ(reader2.ReadLine(), "QUIT") << "each line gets its own time";
}

TEST(LineReader, FlushUnreadReportsBytesNeverTakenAsLines) {
  std::vector<std::string> seen;
  MemoryConnection conn({"QUIT\r\ntrailing"});
  LineReader reader(conn, 1s);
  reader.SetObserver({[&](std::string_view b) { seen.emplace_back(b); }, nullptr});
  EXPECT_EQ(reader.ReadLine(), "QUIT");
  EXPECT_TRUE(seen.empty());
  reader.FlushUnread();
  EXPECT_EQ(seen, (std::vector<std::string>{"QUIT\r\ntrailing"}));
}

}  // namespace
}  // namespace corvane
