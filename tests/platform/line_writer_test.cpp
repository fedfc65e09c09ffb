/*
 * Runs AsyncLineWriter against real pipes. Posted lines are queued and written to the descriptor,
 * and the writer's destructor marks the end of the output. The first test reads everything back
 * after that end; the second leaves the pipe unread and checks that lines are dropped and no
 * caller is held up.
 */
#include "platform/line_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(AsyncLineWriter, WritesEveryLineInOrder) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  {
    AsyncLineWriter writer(pipe_fds[1]);
    // The 100 lines make 790 bytes, which a pipe holds, so reading can start after the writer is
    // gone.
    for (int i = 0; i < 100; ++i) writer.Post("line " + std::to_string(i));
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    got.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(got, expected);
}

TEST(AsyncLineWriter, AReaderThatNeverReadsCostsLinesNeverAWait) {
  ::signal(SIGPIPE, SIG_IGN);  // as the program does: the writer left behind meets a closed pipe
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  auto start = std::chrono::steady_clock::now();
  {
    AsyncLineWriter writer(pipe_fds[1], 64 * 1024);
    // 20000 lines of 101 bytes are about 2 MB, far beyond the 64 * 1024 given above, so some must
    // be dropped.
    for (int i = 0; i < 20000; ++i) writer.Post(std::string(100, 'x'));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "posting never waits for the reader";
    EXPECT_GT(writer.Dropped(), 0u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, AsyncLineWriter::kDrainLimit + 1s)
      << "the end does not hang on the stalled reader";
  ::close(pipe_fds[0]);  // the writer left behind now fails and ends
}

}  // namespace
}  // namespace corvane
