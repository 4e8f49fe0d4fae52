// The asynchronous sinks alive in the process, so that a forked child can
// reset each of them: the child has none of their threads, and the
// messages they had queued belong to the parent, which still sends them.
#ifndef TALVIK_SINKS_FORK_RESET_H_
#define TALVIK_SINKS_FORK_RESET_H_

namespace talvik {
namespace sinks {

class ForkAware {
public:
  virtual ~ForkAware();
  // Runs in the child right after fork, the only thread there.
  virtual void ResetInChild() = 0;

private:
  friend void RegisterForkAware(ForkAware *);
  friend void UnregisterForkAware(ForkAware *);
  friend void ResetAllInChild();
  ForkAware *next_ = nullptr;
  ForkAware *prev_ = nullptr;
};

void RegisterForkAware(ForkAware *object);
void UnregisterForkAware(ForkAware *object);

} // namespace sinks
} // namespace talvik

#endif // TALVIK_SINKS_FORK_RESET_H_
