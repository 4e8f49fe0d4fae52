// Storage for a process-wide object that is constructed at load like any
// static object but never destroyed. Threads the host never joins may still
// log while static objects are destroyed at exit, and the settings and names
// such a late message reads must still be there. Name the object with a
// reference bound to `value`: that is a constant initialisation, so the name
// is usable at any point of the load.
#ifndef TALVIK_UTILITIES_NEVER_DESTROYED_H_
#define TALVIK_UTILITIES_NEVER_DESTROYED_H_

#include <utility>

namespace trel_internal_namespace_ {

template <typename T> union NeverDestroyed {
  template <typename... Args>
  explicit NeverDestroyed(Args &&...args) : value(std::forward<Args>(args)...) {}
  ~NeverDestroyed() {}
  T value;
};

} // namespace trel_internal_namespace_

#endif // TALVIK_UTILITIES_NEVER_DESTROYED_H_
