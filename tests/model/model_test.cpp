// The model as front ends see it: every change reaches every observer in one order, and an
// observer that comes late starts from a snapshot that misses nothing.
#include "model/model.h"

#include <gtest/gtest.h>

#include "support/mirror_observer.h"

namespace corvane {
namespace {

using testing::MirrorObserver;

// Both inserts go to index 0, so the list reads a, b and the later delete at index 1 removes b.
// Each mirror is compared with the model's own snapshot, and the last two checks pin that snapshot
// to literal values, so model and mirrors can't agree on a wrong state unnoticed.
TEST(Model, AnObserverThatComesLateSeesTheSameStateAsOneThatWasThereFromTheStart) {
  Model model;
  MirrorObserver early(model, true);
  model.ListInserted(ModelItem::kGreyList, 0, "b");
  model.ListInserted(ModelItem::kGreyList, 0, "a");
  model.CounterChanged(ModelItem::kGreyListCounter, 2);
  model.ViewAppended(ModelItem::kExchangerProtocolView, "delivered");
  // This observer joins halfway: the four changes above can reach it only through its starting
  // snapshot, the five calls below only as events.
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
  // A line of exactly kViewLineBytes stays whole. One byte more is cut to the bound and gets "..."
  // after it, so a shown line can be three bytes longer than the bound.
  const std::pair<std::string, std::string> lines[] = {
      {"short", "short"},
      {x, x},
      {x + "y", x + "..."},
      {x + std::string(1 << 20, 'y'), x + "..."},
  };
  for (const auto& [line, shown] : lines) {
    // Emptying the view first lets each case be seen alone. An empty replacement must leave no
    // line at all, or the text checked below would begin with a bare line end.
    model.ViewReplaced(ModelItem::kExchangerProtocolView, "");
    model.ViewAppended(ModelItem::kExchangerProtocolView, line);
    EXPECT_EQ(model.Snapshot().views[ModelItem::kExchangerProtocolView].Text(), shown + "\r\n") << line.size();
  }

  std::string last;  // the last kDefaultViewLines lines
  for (std::size_t i = 0; i < kDefaultViewLines + 5; ++i) {
    model.ViewAppended(ModelItem::kExchangerProtocolView, "line " + std::to_string(i));
    if (i >= 5) last += "line " + std::to_string(i) + "\r\n";
  }
  EXPECT_EQ(model.Snapshot().views[ModelItem::kExchangerProtocolView].Text(), last);

  // A protocol file read whole: its last lines, the last one without its line end as in the file.
  std::string file;
  for (std::size_t i = 0; i < kDefaultViewLines + 3; ++i) file += "entry " + std::to_string(i) + "\r\n";
  // The unfinished last line counts as a line too. That makes kDefaultViewLines + 4 lines, so
  // entries 0 to 3 are dropped, and the last one, a byte over the bound, is cut without gaining a
  // line end.
  model.ViewReplaced(ModelItem::kSessionProtocolView, file + x + "z");
  std::string kept;
  for (std::size_t i = 4; i < kDefaultViewLines + 3; ++i) kept += "entry " + std::to_string(i) + "\r\n";
  EXPECT_EQ(model.Snapshot().views[ModelItem::kSessionProtocolView].Text(), kept + x + "...");
  EXPECT_EQ(window.State(), model.Snapshot()) << "an observer sees what the model keeps";
}

TEST(Model, AViewFollowsItsLineLimitAndEveryObserverSeesTheCut) {
  Model model;
  MirrorObserver early(model, true);
  model.SetViewLineLimit(10);
  std::string newest;
  for (int i = 0; i < 25; ++i) {
    model.ViewAppended(ModelItem::kExchangerProtocolView, "line " + std::to_string(i));
    if (i >= 22) newest += "line " + std::to_string(i) + "\r\n";
  }
  model.ViewReplaced(ModelItem::kSessionProtocolView, "a\r\nb\r\nc\r\nd");
  model.SetViewLineLimit(3);  // cuts at once, the newest stay
  EXPECT_EQ(model.Snapshot().views[ModelItem::kExchangerProtocolView].Text(), newest);
  EXPECT_EQ(model.Snapshot().views[ModelItem::kSessionProtocolView].Text(), "b\r\nc\r\nd");
  model.ViewAppended(ModelItem::kExchangerProtocolView, "line 25");
  EXPECT_EQ(model.Snapshot().views[ModelItem::kExchangerProtocolView].Text(), "line 23\r\nline 24\r\nline 25\r\n");
  MirrorObserver late(model, true);
  model.SetViewLineLimit(50);
  model.ViewAppended(ModelItem::kExchangerProtocolView, "line 26");
  EXPECT_EQ(early.State(), model.Snapshot());
  EXPECT_EQ(late.State(), model.Snapshot());
}

TEST(Model, AViewBuiltFromPiecesIsTheViewOfTheWholeText) {
  const std::string long_line(kViewLineBytes + 7, 'x');
  // The delicate spots are a CR at the end of a piece, which may or may not be the first half of a
  // line end, a line over the byte bound, and more lines than the limit of 4 used below.
  const std::string texts[] = {
      "",
      "a",
      "a\r\n",
      "a\r\nb",
      "\r\n\r\n",
      "a\rb\r\n",
      "a\r",
      "a\nb\r\nc",
      "\r\r\n\r",
      long_line + "\r\nz",
      "1\r\n2\r\n3\r\n4\r\n5\r\n6",
  };
  for (const std::string& text : texts) {
    ViewLines whole;
    whole.Replace(text, 4);
    // Every split into two pieces, and the text a byte at a time.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      ViewLinesBuilder pieces(4);
      pieces.Add(std::string_view(text).substr(0, cut));
      pieces.Add(std::string_view(text).substr(cut));
      EXPECT_EQ(pieces.Finish(), whole) << "cut at " << cut << " of " << text.size();
    }
    ViewLinesBuilder bytes(4);
    for (char c : text) bytes.Add(std::string_view(&c, 1));
    EXPECT_EQ(bytes.Finish(), whole) << text.size();
  }
}

TEST(Model, AnEndedSubscriptionGetsNothingMore) {
  Model model;
  int seen = 0;
  // The callback holds a reference to the counter, which is declared first and so outlives the
  // subscription.
  Model::Subscription subscription = model.Subscribe([&seen](const ModelEvent&) { ++seen; });
  model.CounterChanged(ModelItem::kSpamIpCounter, 1);
  subscription.Reset();
  model.CounterChanged(ModelItem::kSpamIpCounter, 2);
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace corvane
