// Resetting the asynchronous sinks in a forked child.

#include "sinks/fork_reset.h"

#include <pthread.h>

#include <mutex>
#include <new>

namespace talvik {
namespace sinks {

namespace {

std::mutex registry_mutex;
ForkAware *registry_head = nullptr;

} // namespace

// No lock: the child has one thread. The registry lock may have been held
// by a thread of the parent, so it is made anew.
void ResetAllInChild() {
  new (&registry_mutex) std::mutex;
  for (ForkAware *o = registry_head; o != nullptr; o = o->next_)
    o->ResetInChild();
}

ForkAware::~ForkAware() {}

void RegisterForkAware(ForkAware *object) {
  static const bool registered = pthread_atfork(nullptr, nullptr, &ResetAllInChild) == 0;
  (void)registered;
  std::lock_guard<std::mutex> lock(registry_mutex);
  object->next_ = registry_head;
  object->prev_ = nullptr;
  if (registry_head != nullptr)
    registry_head->prev_ = object;
  registry_head = object;
}

void UnregisterForkAware(ForkAware *object) {
  std::lock_guard<std::mutex> lock(registry_mutex);
  if (object->prev_ != nullptr)
    object->prev_->next_ = object->next_;
  else if (registry_head == object)
    registry_head = object->next_;
  if (object->next_ != nullptr)
    object->next_->prev_ = object->prev_;
  object->next_ = object->prev_ = nullptr;
}

} // namespace sinks
} // namespace talvik
