// spdlog's side, configured as its users configure it: a synchronous logger
// over basic_file_sink_mt, `{}` for every argument, and a pattern that
// carries talvik's prefix fields (severity letter, mmdd, time to the
// microsecond, thread id right-aligned in 5, source file:line).

// Debug statements stay in the program and are rejected at run time by the
// logger's level, as talvik's are; the default would remove them at compile
// time, which measures nothing.
#define SPDLOG_ACTIVE_LEVEL SPDLOG_LEVEL_TRACE

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "driver.h"

namespace {

spdlog::logger *logger;

struct SpdlogLib {
  static constexpr const char *kName = "spdlog";
  static constexpr compare::LineForm kLineForm = compare::kPlainLineForm;
  static constexpr int kDisabledVariants = 1;

  static void Init(const std::string &dir, const char *) {
    static std::shared_ptr<spdlog::logger> owner =
        spdlog::basic_logger_mt("bench", dir + "/spdlog.log", true);
    owner->set_pattern("%L%m%d %H:%M:%S.%f %5t %s:%#] %v");
    owner->set_level(spdlog::level::info);
    logger = owner.get();
  }

  static void Request(int64_t i, double ms, const std::string &name);
  static void Text(const std::string &text);

  static const char *DisabledLabel(int) { return "info, level=warn"; }

  // The statement below is an INFO one; a level of warn suppresses it.
  static void DisableFor(int) { logger->set_level(spdlog::level::warn); }

  template <int V> static void Disabled(int64_t i, double ms, const std::string &name) {
    SPDLOG_LOGGER_INFO(logger, "request {} served in {} ms by {}", i, ms, name);
  }

  static void Flush() { logger->flush(); }
  static void Shutdown() { spdlog::shutdown(); }
  static int Extra(const compare::Args &) { return -1; }
};

} // namespace

int main(int argc, char **argv) { return compare::Run<SpdlogLib>(argc, argv); }

// The statements whose lines are checked, last in the file: #line renames
// everything after it.
// clang-format off
void SpdlogLib::Request(int64_t i, double ms, const std::string &name) {
#line 9001 "workload.cc"
  SPDLOG_LOGGER_INFO(logger, "request {} served in {} ms by {}", i, ms, name);
}
void SpdlogLib::Text(const std::string &text) {
#line 9002 "workload.cc"
  SPDLOG_LOGGER_INFO(logger, "{}", text);
}
// clang-format on
