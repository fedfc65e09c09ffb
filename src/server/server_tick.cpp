#include "server/server_tick.h"

#include <exception>

namespace corvane {

ServerTick::ServerTick(ControlThread& thread, std::chrono::milliseconds interval, DeliverySweep& delivery,
                       ProtocolRotation& rotation, ClearTimeDuty& clear_time, Model& model)
    : thread_(thread),
      interval_(interval),
      delivery_(delivery),
      rotation_(rotation),
      clear_time_(clear_time),
      model_(model) {}

void ServerTick::Run() {
  delivery_.Sweep();
  try {
    rotation_.Run();
    clear_time_.Run();
  } catch (const std::exception& error) {
    model_.ErrorReport(error.what());
  }
}

void ServerTick::SetRunning(bool running) {
  if (timer_ != 0) thread_.Loop().StopTimer(timer_);
  timer_ = running ? thread_.Loop().StartTimer(interval_, [this] { Run(); }) : 0;
}

}  // namespace corvane
