// spdlog's side: a synchronous logger over basic_file_sink_mt whose pattern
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

// The exact-text build formats the double with {:g}, as stream insertion
// does; the shortest build uses plain {}, spdlog's usual form, whose text
// differs once a value has more than six significant digits
// ("249999.75" against "250000").
#ifdef BENCH_SPDLOG_SHORTEST_DOUBLE
#define BENCH_SPDLOG_DOUBLE "{}"
#else
#define BENCH_SPDLOG_DOUBLE "{:g}"
#endif

spdlog::logger *logger;

struct SpdlogLib {
#ifdef BENCH_SPDLOG_SHORTEST_DOUBLE
  static constexpr const char *kName = "spdlog {}";
#else
  static constexpr const char *kName = "spdlog";
#endif
  static constexpr int kDisabledVariants = 1;

  static void Init(const std::string &dir, const char *) {
    static std::shared_ptr<spdlog::logger> owner =
        spdlog::basic_logger_mt("bench", dir + "/spdlog.log", true);
    owner->set_pattern("%L%m%d %H:%M:%S.%f %5t %s:%#] %v");
    owner->set_level(spdlog::level::info);
    logger = owner.get();
  }

  static void Request(int64_t i, double ms, const std::string &name) {
    SPDLOG_LOGGER_INFO(logger, "request {} served in " BENCH_SPDLOG_DOUBLE " ms by {}", i, ms,
                       name);
  }

  static void Text(const std::string &text) { SPDLOG_LOGGER_INFO(logger, "{}", text); }

  static const char *DisabledLabel(int) { return "debug, level=info"; }

  static void DisableFor(int) { logger->set_level(spdlog::level::info); }

  template <int V> static void Disabled(int64_t i, double ms, const std::string &name) {
    SPDLOG_LOGGER_DEBUG(logger, "request {} served in " BENCH_SPDLOG_DOUBLE " ms by {}", i, ms,
                        name);
  }

  static void Flush() { logger->flush(); }
  static void Shutdown() { spdlog::shutdown(); }
  static int Extra(const compare::Args &) { return -1; }
};

} // namespace

int main(int argc, char **argv) { return compare::Run<SpdlogLib>(argc, argv); }
