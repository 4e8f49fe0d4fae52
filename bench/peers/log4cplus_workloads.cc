// log4cplus's side: a logger with one FileAppender (no immediate flush)
// whose pattern carries talvik's prefix fields: severity letter, mmdd, time
// (log4cplus prints fractions of a second as milliseconds with a fraction,
// "SS.mmm.uuu"), the system thread id, source file base name:line.

#include <log4cplus/fileappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <log4cplus/loglevel.h>

#include <memory>

#include "driver.h"

namespace {

log4cplus::Initializer *initializer;
log4cplus::Logger *logger;
log4cplus::SharedAppenderPtr appender;

// One letter per level, as in talvik's prefix.
const log4cplus::tstring &LevelLetter(log4cplus::LogLevel level) {
  static const log4cplus::tstring kDebug = "D", kInfo = "I", kWarn = "W", kError = "E", kNone;
  switch (level) {
  case log4cplus::DEBUG_LOG_LEVEL:
    return kDebug;
  case log4cplus::INFO_LOG_LEVEL:
    return kInfo;
  case log4cplus::WARN_LOG_LEVEL:
    return kWarn;
  case log4cplus::ERROR_LOG_LEVEL:
    return kError;
  default:
    return kNone;
  }
}

struct Log4cplusLib {
  static constexpr const char *kName = "log4cplus";
  // %Q prints the fraction of a second as milliseconds with a fraction.
  static constexpr compare::LineForm kLineForm = {0, false, true};
  static constexpr int kDisabledVariants = 1;

  static void Init(const std::string &dir, const char *) {
    initializer = new log4cplus::Initializer();
    log4cplus::getLogLevelManager().pushToStringMethod(&LevelLetter);
    appender = new log4cplus::FileAppender(dir + "/log4cplus.log", std::ios_base::trunc,
                                           /*immediateFlush=*/false);
    appender->setLayout(
        std::make_unique<log4cplus::PatternLayout>("%p%D{%m%d %H:%M:%S.%Q} %5T %b:%L] %m%n"));
    logger = new log4cplus::Logger(log4cplus::Logger::getInstance("bench"));
    logger->addAppender(appender);
    logger->setAdditivity(false);
    logger->setLogLevel(log4cplus::INFO_LOG_LEVEL);
  }

  static void Request(int64_t i, double ms, const std::string &name);
  // The plain-string form skips the statement's stream.
  static void Text(const std::string &text);

  static const char *DisabledLabel(int) { return "INFO, level=WARN"; }

  static void DisableFor(int) { logger->setLogLevel(log4cplus::WARN_LOG_LEVEL); }

  template <int V> static void Disabled(int64_t i, double ms, const std::string &name) {
    LOG4CPLUS_INFO(*logger, "request " << i << " served in " << ms << " ms by " << name);
  }

  // The appender has no flush of its own: closing it flushes its stream.
  static void Flush() { appender->close(); }
  static void Shutdown() {
    logger->removeAllAppenders();
    appender = nullptr;
  }
  static int Extra(const compare::Args &) { return -1; }
};

} // namespace

int main(int argc, char **argv) { return compare::Run<Log4cplusLib>(argc, argv); }

// The statements whose lines are checked, last in the file: #line renames
// everything after it.
// clang-format off
void Log4cplusLib::Request(int64_t i, double ms, const std::string &name) {
#line 9001 "workload.cc"
  LOG4CPLUS_INFO(*logger, "request " << i << " served in " << ms << " ms by " << name);
}
void Log4cplusLib::Text(const std::string &text) {
#line 9002 "workload.cc"
  LOG4CPLUS_INFO_STR(*logger, text);
}
// clang-format on
