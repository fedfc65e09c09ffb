// An observer of the model that replays every announcement into a state of its own, as a
// window does, for tests that compare it with the model's snapshot.
#pragma once

#include "model/model.h"

namespace corvane::testing {

// Replays every announcement into a state of its own, as a window does.
class MirrorObserver {
 public:
  explicit MirrorObserver(Model& model, bool from_snapshot = false)
      : subscription_(
            model.Subscribe([this](const ModelEvent& e) { state_.Apply(e); }, from_snapshot ? &state_ : nullptr)) {}
  const ModelSnapshot& State() const { return state_; }  // read once the changes are over

 private:
  ModelSnapshot state_;
  Model::Subscription subscription_;
};

}  // namespace corvane::testing
