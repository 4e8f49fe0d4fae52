// FileOutput: the owned buffer of a log file, its writes, the crash-time
// flush, and the reports of a write that failed.

#include "logging/file_output.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "logging/message_data.h"
#include "logging/stderr_output.h"
#include "logging/write_all.h"
#include "talvik/logging.h"
#include "utilities/utilities.h"

namespace talvik {

using trel_internal_namespace_::CycleClock_Now;
using trel_internal_namespace_::UsecToCycles;

namespace {

// While a file keeps failing, one report per this many seconds at most.
const int64_t kReportIntervalSeconds = 10;

// The crash flush waits this often, 1 ms each, for a writer in another
// thread to finish its copy or its write(2); a writer that never finishes
// (stopped in a signal handler of its own) costs the file, not the report.
const int kCrashClaimAttempts = 100;

// Any thread, any time.
uintptr_t SelfId() { return (uintptr_t)pthread_self(); }

} // namespace

FileOutput::FileOutput()
    : owner_(0), fd_(-1), buffer_(nullptr), capacity_(0), used_(0), last_append_buffered_(false),
      on_disk_(0), whole_lines_end_(0), failing_errno_(0), dropped_bytes_(0), last_report_time_(0) {
}

FileOutput::~FileOutput() {
  Close();
  delete[] buffer_;
}

void FileOutput::Claim() {
  // Only a crash flush can hold the claim against us, and it lets go within
  // its bounded write.
  const uintptr_t self = SelfId();
  uintptr_t expected = 0;
  while (!owner_.compare_exchange_weak(expected, self, std::memory_order_acquire)) {
    expected = 0;
    sched_yield();
  }
}

void FileOutput::Release() { owner_.store(0, std::memory_order_release); }

void FileOutput::Attach(int fd, const std::string &path) {
  Claim();
  if (buffer_ == nullptr) {
    buffer_ = new char[kBufferSize];
    capacity_ = kBufferSize;
  }
  fd_ = fd;
  used_ = 0;
  on_disk_ = whole_lines_end_ = 0;
  Release();
  path_ = path;
  failing_errno_ = 0;
  dropped_bytes_ = 0;
}

// Runs in a signal handler (from FlushForCrash) as well as in normal code.
int FileOutput::WriteOut(const char *data, size_t len, size_t *written) {
  const int error = WriteAll(fd_, data, len, written);
  if (*written > 0) {
    const void *newline = memrchr(data, '\n', *written);
    if (newline != nullptr)
      whole_lines_end_ =
          on_disk_ + static_cast<uint64_t>(static_cast<const char *>(newline) - data) + 1;
    on_disk_ += *written;
  }
  return error;
}

// Runs in a signal handler (from FlushForCrash) as well as in normal code.
int FileOutput::WriteBuffered() {
  if (used_ == 0)
    return 0;
  size_t written = 0;
  const int error = WriteOut(buffer_, used_, &written);
  if (written > 0) {
    // What the file did not take goes first next time, so that a line cut
    // by the failure is completed before anything else is written.
    memmove(buffer_, buffer_ + written, used_ - written);
    used_ -= written;
  }
  return error;
}

bool FileOutput::Grow(size_t len) {
  if (len > kMaxBufferSize - used_)
    return false;
  size_t capacity = capacity_;
  while (capacity - used_ < len)
    capacity *= 2;
  if (capacity > kMaxBufferSize)
    capacity = kMaxBufferSize;
  char *bigger = new char[capacity];
  memcpy(bigger, buffer_, used_);
  delete[] buffer_;
  buffer_ = bigger;
  capacity_ = capacity;
  return true;
}

void FileOutput::CutBackToWholeLines() {
  if (on_disk_ == whole_lines_end_)
    return;
  // Only a file nobody else has written to since: its size is our count.
  struct stat st;
  if (fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) != on_disk_)
    return;
  if (ftruncate(fd_, static_cast<off_t>(whole_lines_end_)) == 0)
    on_disk_ = whole_lines_end_;
}

int FileOutput::Append(const char *data, size_t len) {
  if (fd_ < 0)
    return EBADF;
  int error = -1; // no write attempted
  Claim();
  last_append_buffered_ = false;
  if (len > capacity_ - used_)
    error = WriteBuffered();
  if (len <= capacity_ - used_ || (error > 0 && Grow(len))) {
    memcpy(buffer_ + used_, data, len);
    used_ += len;
    last_append_buffered_ = true;
  } else if (used_ == 0) {
    // Larger than the whole buffer: straight to the file.
    size_t written = 0;
    error = WriteOut(data, len, &written);
    const size_t rest = len - written;
    if (rest > 0 && rest <= capacity_) {
      memcpy(buffer_, data + written, rest);
      used_ = rest;
    } else if (rest > 0) {
      dropped_bytes_ += rest;
      CutBackToWholeLines();
    }
  } else {
    // The file keeps refusing the bytes already waiting: no room for more.
    dropped_bytes_ += len;
  }
  Release();
  if (error >= 0)
    ReportOutcome(error);
  return error > 0 ? error : 0;
}

void FileOutput::DropLastAppend(size_t len) {
  Claim();
  const bool drop = last_append_buffered_ && used_ >= len;
  if (drop) {
    used_ -= len;
    last_append_buffered_ = false;
  }
  Release();
  if (drop)
    dropped_bytes_ += len;
}

int FileOutput::Flush() {
  if (fd_ < 0)
    return 0;
  Claim();
  const bool attempted = used_ > 0;
  const int error = WriteBuffered();
  Release();
  if (attempted)
    ReportOutcome(error);
  return error;
}

void FileOutput::Close() {
  if (fd_ < 0)
    return;
  Claim();
  int error = 0;
  if (used_ > 0) {
    error = WriteBuffered();
    if (used_ > 0) {
      dropped_bytes_ += used_;
      used_ = 0;
    }
  }
  CutBackToWholeLines();
  close(fd_);
  fd_ = -1;
  Release();
  if (error != 0 || failing_errno_ != 0) {
    char report[1024];
    snprintf(report, sizeof(report),
             "Closed log file %s after a failed write (%s): %llu bytes of messages were lost\n",
             path_.c_str(), StrError(error != 0 ? error : failing_errno_).c_str(),
             static_cast<unsigned long long>(dropped_bytes_));
    WriteToStderr(report, strlen(report));
  }
  failing_errno_ = 0;
  dropped_bytes_ = 0;
}

void FileOutput::Abandon() {
  if (fd_ < 0)
    return;
  Claim();
  used_ = 0;
  close(fd_);
  fd_ = -1;
  Release();
  failing_errno_ = 0;
  dropped_bytes_ = 0;
}

void FileOutput::ReportOutcome(int error) {
  char report[1024];
  if (error == 0) {
    if (failing_errno_ == 0)
      return;
    snprintf(report, sizeof(report),
             "Writing log file %s again after a failed write: %llu bytes of messages were lost\n",
             path_.c_str(), static_cast<unsigned long long>(dropped_bytes_));
    failing_errno_ = 0;
    dropped_bytes_ = 0;
  } else {
    const int64_t now = CycleClock_Now();
    if (error == failing_errno_ &&
        now - last_report_time_ < UsecToCycles(kReportIntervalSeconds * 1000000))
      return;
    snprintf(report, sizeof(report),
             "Could not write log file %s: %s (unwritten bytes are kept and tried again; %llu "
             "bytes of messages lost so far)\n",
             path_.c_str(), StrError(error).c_str(),
             static_cast<unsigned long long>(dropped_bytes_));
    failing_errno_ = error;
    last_report_time_ = now;
  }
  WriteToStderr(report, strlen(report));
}

void FileOutput::FlushForCrash(bool keep_claim) {
  const uintptr_t self = SelfId();
  for (int attempt = 0;; ++attempt) {
    uintptr_t expected = 0;
    if (owner_.compare_exchange_strong(expected, self, std::memory_order_acquire))
      break;
    // This thread was stopped inside its own write of this file: the
    // buffer is half updated, so it is left alone.
    if (expected == self || attempt == kCrashClaimAttempts)
      return;
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  if (fd_ >= 0)
    WriteBuffered();
  if (!keep_claim)
    Release();
}

} // namespace talvik
