// One open log file as the library writes it: the descriptor, a buffer the
// library owns in place of stdio's, and the bookkeeping that keeps the file
// made of whole lines and reports a failed write.
//
// The normal members run under the owning LogFileObject's lock. FlushForCrash
// may run in a signal handler, in any thread, at any moment, also while
// another thread is inside a normal member. The two meet only through owner_:
// a claim on the buffer and the descriptor that each side takes by
// compare-and-swap around every access to them. The crash side never waits
// for the claim beyond a bound, and skips the file when the claim is held by
// its own thread (a write interrupted by the signal).
#ifndef TALVIK_LOGGING_FILE_OUTPUT_H_
#define TALVIK_LOGGING_FILE_OUTPUT_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>

namespace talvik {

class FileOutput {
public:
  // Bytes gathered before a write(2); a message that does not fit is written
  // straight to the file.
  static const size_t kBufferSize = 65536;
  // While the file refuses bytes, the buffer grows up to this size to keep
  // the messages that come meanwhile; beyond it they are dropped.
  static const size_t kMaxBufferSize = 1 << 20;

  FileOutput();
  ~FileOutput();

  bool is_open() const { return fd_ >= 0; }

  // Takes over `fd`, a new file opened for appending; `path` names it in
  // reports.
  void Attach(int fd, const std::string &path);

  // Queues the bytes, writing the buffer out first when they do not fit.
  // Returns 0, or the errno of a write that failed: the bytes the file did not
  // take stay buffered for the next attempt, and a message that finds no room
  // behind them is dropped and counted in the failure report.
  int Append(const char *data, size_t len);

  // Takes back the bytes of the last Append if none of them has reached the
  // file yet (a message the full-disk pause drops).
  void DropLastAppend(size_t len);

  // Writes out what is buffered; 0 or the errno of the failure.
  int Flush();

  // Flushes and closes. Bytes that still cannot be written are given up and
  // reported; a line they leave cut is cut off the file.
  void Close();

  // Closes without writing: the buffered bytes are a forked parent's.
  void Abandon();

  // Runs in a signal handler: writes the buffer with write(2) if the claim can
  // be had within a bound, never from inside an interrupted write. With
  // `keep_claim` the claim is never given back, so that no other thread
  // starts a write the process's death would cut.
  void FlushForCrash(bool keep_claim);

private:
  void Claim();
  void Release();
  // Under the claim: makes room for `len` more bytes if the limit allows.
  bool Grow(size_t len);
  // Under the claim: writes and accounts; 0 or errno.
  int WriteOut(const char *data, size_t len, size_t *written);
  int WriteBuffered();
  void CutBackToWholeLines();
  // After the claim is released: reports the outcome of a write attempt.
  void ReportOutcome(int error);

  // The pthread handle of the thread holding the claim, or 0.
  std::atomic<uintptr_t> owner_;
  int fd_;
  char *buffer_;
  size_t capacity_;
  size_t used_;
  // Whether the last Append left all its bytes in the buffer.
  bool last_append_buffered_;
  // Bytes of this file the descriptor took, and the offset just past the
  // last newline among them.
  uint64_t on_disk_;
  uint64_t whole_lines_end_;
  std::string path_;
  // Failure reports: the errno of the failure in progress (0 when writes
  // succeed), the bytes given up since it began, the time of the last report.
  int failing_errno_;
  uint64_t dropped_bytes_;
  int64_t last_report_time_;

  FileOutput(const FileOutput &) = delete;
  FileOutput &operator=(const FileOutput &) = delete;
};

} // namespace talvik

#endif // TALVIK_LOGGING_FILE_OUTPUT_H_
