#include "server/server_tick.h"

#include <exception>
#include <utility>

namespace corvane {

ServerTick::ServerTick(TickThreads threads, std::chrono::milliseconds interval, DeliverySweep& delivery,
                       ProtocolRotation& rotation, ClearTimeDuty& clear_time, Model& model)
    : threads_(threads),
      interval_(interval),
      delivery_(delivery),
      rotation_(rotation),
      clear_time_(clear_time),
      model_(model) {}

void ServerTick::Run() {
  Sweep();
  RunDuties();
}

void ServerTick::Begin() {
  if (ticking_) return;
  ticking_ = true;
  threads_.sweeper.Loop().Post([this] {
    Sweep();
    // The rest of the tick in its order, after the deliveries, where the other duties run.
    threads_.control.Loop().Post([this] { End(); });
  });
}

void ServerTick::Sweep() {
  try {
    delivery_.Sweep();
  } catch (const std::exception& error) {
    model_.ErrorReport(error.what());  // the sweep swallows its own; this is a last guard
  }
}

void ServerTick::RunDuties() {
  try {
    rotation_.Run();
    clear_time_.Run();
  } catch (const std::exception& error) {
    model_.ErrorReport(error.what());
  }
}

void ServerTick::End() {
  ticking_ = false;
  // A stop raised while this sweep ran reached it; a start that came after is let through now.
  if (!stopped_) ReleaseStop();
  RunDuties();
  if (std::exchange(again_, false) && timer_ != 0) Begin();
}

void ServerTick::Wake() {
  if (wake_posted_.exchange(true)) return;
  threads_.control.Loop().Post([this] {
    wake_posted_ = false;
    if (timer_ == 0) return;
    if (ticking_) {
      again_ = true;
    } else {
      Begin();
    }
  });
}

void ServerTick::ReleaseStop() {
  threads_.sweep_stop.Clear();
  // The exit raises its own signal before the sweep's: seen here, the sweep's stays raised.
  if (threads_.exit.Raised()) threads_.sweep_stop.Raise();
}

void ServerTick::SetRunning(bool running) {
  if (timer_ != 0) threads_.control.Loop().StopTimer(timer_);
  timer_ = running ? threads_.control.Loop().StartTimer(interval_, [this] { Begin(); }) : 0;
  stopped_ = !running;
  if (!running) {
    threads_.sweep_stop.Raise();
  } else if (!ticking_) {
    // A sweep still under way keeps the stop until it has let go; its end releases it.
    ReleaseStop();
  }
}

}  // namespace corvane
