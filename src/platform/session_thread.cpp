#include "platform/session_thread.h"

#include <memory>
#include <system_error>

namespace corvane {

namespace {

// An exception escaping the body ends the program, as it does for std::thread.
void* RunBody(void* argument) noexcept {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

SessionThread::SessionThread(std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  int error = pthread_create(&thread_, &attributes, RunBody, owned.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  [[maybe_unused]] auto* given = owned.release();  // the thread owns it now
  started_ = true;
}

SessionThread::SessionThread(SessionThread&& other) noexcept : thread_(other.thread_), started_(other.started_) {
  other.started_ = false;
}

SessionThread& SessionThread::operator=(SessionThread&& other) noexcept {
  if (this != &other) {
    Join();
    thread_ = other.thread_;
    started_ = other.started_;
    other.started_ = false;
  }
  return *this;
}

SessionThread::~SessionThread() { Join(); }

void SessionThread::Join() {
  if (!started_) return;
  started_ = false;
  // A thread that cannot be joined (it is the caller) is let go rather than left behind.
  if (pthread_join(thread_, nullptr) != 0) pthread_detach(thread_);
}

}  // namespace corvane
