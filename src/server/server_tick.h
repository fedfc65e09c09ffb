// The periodic duties of the control thread, run by the sweep timer while the server runs:
// the delivery sweep, then the protocols' daily rotation, then the clear-time duty.
#pragma once

#include <chrono>

#include "delivery/delivery_sweep.h"
#include "model/model.h"
#include "platform/control_thread.h"
#include "records/protocol_rotation.h"
#include "rules/clear_time_duty.h"
#include "server/server_control.h"

namespace corvane {

class ServerTick : public SweepTimer {
 public:
  // `thread` is only kept here: its loop is first used when the timer starts.
  ServerTick(ControlThread& thread, std::chrono::milliseconds interval, DeliverySweep& delivery,
             ProtocolRotation& rotation, ClearTimeDuty& clear_time, Model& model);

  // Control thread. A failing rotation or clear-time duty is reported in the model and
  // ends the tick.
  void Run();

  // Control thread: server control starts and stops the timer with the server.
  void SetRunning(bool running) override;
  bool TimerRunning() const { return timer_ != 0; }

 private:
  ControlThread& thread_;
  const std::chrono::milliseconds interval_;
  DeliverySweep& delivery_;
  ProtocolRotation& rotation_;
  ClearTimeDuty& clear_time_;
  Model& model_;
  ControlLoop::TimerId timer_ = 0;  // 0 while stopped
};

}  // namespace corvane
