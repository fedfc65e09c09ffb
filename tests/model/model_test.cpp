// The model as front ends see it: every change reaches every observer in one order, and an
// observer that comes late starts from a snapshot that misses nothing.
#include "model/model.h"

#include <gtest/gtest.h>

#include "support/mirror_observer.h"

namespace corvane {
namespace {

using testing::MirrorObserver;

TEST(Model, AnObserverThatComesLateSeesTheSameStateAsOneThatWasThereFromTheStart) {
  Model model;
  MirrorObserver early(model, true);
  model.ListInserted(ModelItem::kGreyList, 0, "b");
  model.ListInserted(ModelItem::kGreyList, 0, "a");
  model.CounterChanged(ModelItem::kGreyListCounter, 2);
  model.ViewAppended(ModelItem::kExchangerProtocolView, "delivered");
  MirrorObserver late(model, true);
  model.ListDeleted(ModelItem::kGreyList, 1);
  model.TextChanged(ModelItem::kGreyListStatus, "last");
  model.ButtonChanged(ModelItem::kStartButton, false);
  model.SettingChanged(3, "127.0.0.1");
  model.Diagnostic("not state");
  EXPECT_EQ(early.State(), model.Snapshot());
  EXPECT_EQ(late.State(), model.Snapshot());
  EXPECT_EQ(model.Snapshot().lists[ModelItem::kGreyList], std::vector<std::string>{"a"});
  EXPECT_EQ(model.Snapshot().views[ModelItem::kExchangerProtocolView].Text(), "delivered\r\n");
}

TEST(Model, AViewKeepsItsLastLinesEachCutToItsBound) {
  Model model;
  MirrorObserver window(model, true);
  const std::string x(kViewLineBytes, 'x');
  const std::pair<std::string, std::string> lines[] = {
      {"short", "short"},
      {x, x},
      {x + "y", x + "..."},
      {x + std::string(1 << 20, 'y'), x + "..."},
  };
  for (const auto& [line, shown] : lines) {
    model.ViewReplaced(ModelItem::kExchangerProtocolView, "");
    model.ViewAppended(ModelItem::kExchangerProtocolView, line);
    EXPECT_EQ(model.Snapshot().views[ModelItem::kExchangerProtocolView].Text(), shown + "\r\n") << line.size();
  }

  std::string last;  // the last kViewLines lines
  for (std::size_t i = 0; i < kViewLines + 5; ++i) {
    model.ViewAppended(ModelItem::kExchangerProtocolView, "line " + std::to_string(i));
    if (i >= 5) last += "line " + std::to_string(i) + "\r\n";
  }
  EXPECT_EQ(model.Snapshot().views[ModelItem::kExchangerProtocolView].Text(), last);

  // A protocol file read whole: its last lines, the last one without its line end as in the file.
  std::string file;
  for (std::size_t i = 0; i < kViewLines + 3; ++i) file += "entry " + std::to_string(i) + "\r\n";
  model.ViewReplaced(ModelItem::kSessionProtocolView, file + x + "z");
  std::string kept;
  for (std::size_t i = 4; i < kViewLines + 3; ++i) kept += "entry " + std::to_string(i) + "\r\n";
  EXPECT_EQ(model.Snapshot().views[ModelItem::kSessionProtocolView].Text(), kept + x + "...");
  EXPECT_EQ(window.State(), model.Snapshot()) << "an observer sees what the model keeps";
}

TEST(Model, AnEndedSubscriptionGetsNothingMore) {
  Model model;
  int seen = 0;
  Model::Subscription subscription = model.Subscribe([&seen](const ModelEvent&) { ++seen; });
  model.CounterChanged(ModelItem::kSpamIpCounter, 1);
  subscription.Reset();
  model.CounterChanged(ModelItem::kSpamIpCounter, 2);
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace corvane
