// gzip compression of closed log files, on the maintenance thread only.
#ifndef TALVIK_LOGGING_LOG_COMPRESSION_H_
#define TALVIK_LOGGING_LOG_COMPRESSION_H_

#include <atomic>
#include <string>

namespace talvik {

// False when the library was built without zlib.
bool LogCompressionAvailable();

// Compresses `path` into `path`.gz: the output is written to `path`.gz.tmp,
// synced, renamed to `path`.gz, and only then is `path` removed. A crash at
// any point leaves the original, possibly with a partial .gz.tmp beside it
// (which the next cleanup removes), or the finished .gz. `stop` is polled
// between blocks; when it is set the work is abandoned and the partial
// output removed. Returns true when `path` was replaced by its compression.
bool CompressLogFile(const std::string &path, const std::atomic<bool> &stop);

} // namespace talvik

#endif // TALVIK_LOGGING_LOG_COMPRESSION_H_
