// A stop request that wakes every wait on a peer at once: an eventfd that socket waits poll
// beside their socket. Raised from any thread; stays raised until cleared.
#pragma once

#include "platform/file_io.h"

namespace corvane {

class CancelSignal {
 public:
  CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  void Raise();
  void Clear();
  bool Raised() const;

  // Readable while raised; for poll.
  int Descriptor() const { return fd_.Get(); }

 private:
  UniqueFd fd_;
};

}  // namespace corvane
