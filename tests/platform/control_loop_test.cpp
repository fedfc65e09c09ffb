/*
 * Runs a loop in which a posted task and a timer both throw, and checks that the handler gets each
 * exception's text in order while the task posted next still runs.
 */
#include "platform/control_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(ControlLoop, AFailingTaskIsReportedAndTheLoopGoesOn) {
  std::vector<std::string> reported;
  std::vector<std::string> ran;
  ControlLoop loop([&reported](const std::string& text) { reported.push_back(text); });
  loop.Post([] { throw std::runtime_error("Cannot write file /x/Greylist.txt"); });
  loop.Post([&] { ran.push_back("next task"); });
  ControlLoop::TimerId timer = 0;
  timer = loop.StartTimer(std::chrono::milliseconds(1), [&] {
    // The timer stops itself before it throws, as nothing after the throw would run. Its id is
    // captured by reference and assigned before Run starts.
    loop.StopTimer(timer);
    throw std::logic_error("timer failed");
  });
  loop.StartTimer(std::chrono::milliseconds(20), [&] { loop.Quit(); });
  loop.Run();
  EXPECT_EQ(reported, (std::vector<std::string>{"Cannot write file /x/Greylist.txt", "timer failed"}));
  EXPECT_EQ(ran, std::vector<std::string>{"next task"});
}

}  // namespace
}  // namespace corvane
