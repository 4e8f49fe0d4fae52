// The stream of statements below FLAGS_minloglevel.
//
// A statement that its level test has dropped still evaluates its arguments
// and runs their output operators, so it needs a real message stream; this
// one is built once per thread, always failed, and writes into an array with
// no room, so nothing streamed into it is formatted or kept.

#include <errno.h>
#include <pthread.h>

#include <ios>
#include <new>
#include <streambuf>

#include "talvik/logging.h"

namespace talvik {
namespace log_internal {

namespace {

// Trivially constructible, so the thread-local block needs no guard of its
// own; the stream inside is built on first use.
struct SuppressedState {
  bool constructed;
  // LogStreamBuf keeps its last two bytes for the newline: an array of two
  // leaves a put area of none.
  char text[2];
  alignas(LogMessage::LogStream) unsigned char stream_bytes[sizeof(LogMessage::LogStream)];

  LogMessage::LogStream *stream() {
    return reinterpret_cast<LogMessage::LogStream *>(stream_bytes);
  }
};

thread_local SuppressedState suppressed_state;

// The stream of this thread once built: eight bytes of initial-exec TLS, one
// load from the thread pointer, where the block itself needs a call to find.
__thread LogMessage::LogStream *suppressed_stream __attribute__((tls_model("initial-exec")));
__thread std::streambuf *suppressed_buffer __attribute__((tls_model("initial-exec")));

pthread_key_t suppressed_key;

// A pthread key's destructor runs after the thread's C++ thread-local
// destructors, so a statement in one of those still finds its stream; a use
// after this builds it again and registers again.
void DestroySuppressedStream(void *) {
  SuppressedState &state = suppressed_state;
  suppressed_stream = nullptr;
  if (state.constructed) {
    state.stream()->~LogStream();
    state.constructed = false;
  }
}

LogMessage::LogStream *BuildSuppressedStream() {
  // A suppressed statement leaves errno alone, even the first one.
  const int saved_errno = errno;
  SuppressedState &state = suppressed_state;
  if (!state.constructed) {
    LogMessage::LogStream *stream = new (state.stream_bytes)
        LogMessage::LogStream(state.text, static_cast<int>(sizeof(state.text)), 0);
    stream->setstate(std::ios_base::badbit | std::ios_base::failbit);
    state.constructed = true;
  }
  static const bool key_created = pthread_key_create(&suppressed_key, DestroySuppressedStream) == 0;
  if (key_created)
    pthread_setspecific(suppressed_key, &state);
  suppressed_buffer = state.stream()->rdbuf();
  suppressed_stream = state.stream();
  errno = saved_errno;
  return suppressed_stream;
}

} // namespace

LogMessage::LogStream &SuppressedStream() {
  LogMessage::LogStream *stream = suppressed_stream;
  if (__builtin_expect(stream == nullptr, 0))
    stream = BuildSuppressedStream();
  // A host's output operator may have cleared the stream, given it another
  // buffer (which clears it too) or asked for exceptions; the next statement
  // gets it failed and quiet again.
  if (__builtin_expect(!stream->fail() || stream->rdbuf() != suppressed_buffer ||
                           stream->exceptions() != std::ios_base::goodbit,
                       0)) {
    stream->exceptions(std::ios_base::goodbit);
    stream->rdbuf(suppressed_buffer);
    stream->setstate(std::ios_base::badbit | std::ios_base::failbit);
  }
  return *stream;
}

} // namespace log_internal
} // namespace talvik
