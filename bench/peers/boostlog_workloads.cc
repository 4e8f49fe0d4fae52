// Boost.Log's side: a severity logger into a synchronous text file sink
// (no auto-flush) whose formatter carries talvik's prefix fields: severity
// letter, mmdd, time to the microsecond, thread id, source file:line. The
// library has no source location of its own; each statement attaches the
// file's base name and line as record values.

#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/manipulators/add_value.hpp>
#include <boost/smart_ptr/shared_ptr.hpp>

#include <iomanip>
#include <ostream>
#include <string_view>

#include "driver.h"

namespace {

namespace logging = boost::log;
namespace expr = boost::log::expressions;
namespace sinks = boost::log::sinks;

// The order matters: the filters compare with >=, and operator<< uses each value as an index into
// kLetters.
enum class Severity { debug, info, warning, error };

// Called by the formatter for the first character of a line. Severity::info is 1, so it prints
// 'I', the letter SkipPrefix expects.
std::ostream &operator<<(std::ostream &os, Severity s) {
  static const char kLetters[] = "DIWE";
  return os << kLetters[static_cast<int>(s)];
}

// Each quoted name must equal the name the value is attached under, and each type its value type,
// or the formatter finds nothing to print. Init registers "TimeStamp" and "ThreadID"; the logger
// supplies "Severity"; BENCH_BOOST_LOG adds the other two.
BOOST_LOG_ATTRIBUTE_KEYWORD(severity, "Severity", Severity)
BOOST_LOG_ATTRIBUTE_KEYWORD(timestamp, "TimeStamp", boost::posix_time::ptime)
BOOST_LOG_ATTRIBUTE_KEYWORD(thread_id, "ThreadID",
                            logging::attributes::current_thread_id::value_type)
BOOST_LOG_ATTRIBUTE_KEYWORD(source_file, "File", std::string_view)
BOOST_LOG_ATTRIBUTE_KEYWORD(source_line, "Line", int)

using FileSink = sinks::synchronous_sink<sinks::text_file_backend>;

// Null until Init, so no statement may run before it. The _mt form locks, as the threads workload
// shares this one logger.
logging::sources::severity_logger_mt<Severity> *logger;
boost::shared_ptr<FileSink> sink;

// Ends in mid-stream so that callers append their text. __FILE__ and __LINE__ expand where the
// macro is used, so they follow #line there. A record the filter rejects skips the whole chain,
// add_value included.
#define BENCH_BOOST_LOG(sev)                                                                       \
  BOOST_LOG_SEV(*logger, sev) << logging::add_value(source_file,                                   \
                                                    std::string_view(compare::BaseName(__FILE__))) \
                              << logging::add_value(source_line, __LINE__)

struct BoostLogLib {
  static constexpr const char *kName = "Boost.Log";
  // Its thread id attribute prints as a hexadecimal thread handle.
  static constexpr compare::LineForm kLineForm = {0, true, false};
  // With one form, Run accepts only variant 0 and never instantiates Disabled<1>.
  static constexpr int kDisabledVariants = 1;

  static void Init(const std::string &dir, const char *) {
    auto backend = boost::make_shared<sinks::text_file_backend>(logging::keywords::file_name =
                                                                    dir + "/boostlog.log");
    // Records may stay buffered until Flush, which therefore has to come before the driver reads
    // the file back.
    backend->auto_flush(false);
    sink = boost::make_shared<FileSink>(backend);
    // No space parts the letter from the date: a line starts like "I0314 15:09:26.535897 0x".
    // SkipPrefix checks this layout character by character.
    sink->set_formatter(expr::stream
                        << severity << expr::format_date_time(timestamp, "%m%d %H:%M:%S.%f") << ' '
                        << thread_id << ' ' << source_file << ':' << source_line << "] "
                        << expr::smessage);
    logging::core::get()->add_sink(sink);
    logging::core::get()->set_filter(severity >= Severity::info);
    logging::core::get()->add_global_attribute("TimeStamp", logging::attributes::local_clock());
    logging::core::get()->add_global_attribute("ThreadID",
                                               logging::attributes::current_thread_id());
    logger = new logging::sources::severity_logger_mt<Severity>();
  }

  static void Request(int64_t i, double ms, const std::string &name);
  static void Text(const std::string &text);

  static const char *DisabledLabel(int) { return "info, filter>=warning"; }

  // Replaces the filter set by Init: info (1) is below warning (2), so the record is never opened.
  static void DisableFor(int) { logging::core::get()->set_filter(severity >= Severity::warning); }

  template <int V> static void Disabled(int64_t i, double ms, const std::string &name) {
    BENCH_BOOST_LOG(Severity::info) << "request " << i << " served in " << ms << " ms by " << name;
  }

  static void Flush() { sink->flush(); }
  // The core and `sink` both own the sink; the file closes once the last reference is gone.
  static void Shutdown() {
    logging::core::get()->remove_all_sinks();
    sink.reset();
  }
  // A negative status makes Run report an unknown workload and return 2.
  static int Extra(const compare::Args &) { return -1; }
};

} // namespace

int main(int argc, char **argv) { return compare::Run<BoostLogLib>(argc, argv); }

// The statements whose lines are checked, last in the file: #line renames
// everything after it.
// clang-format off
void BoostLogLib::Request(int64_t i, double ms, const std::string &name) {
#line 9001 "workload.cc"
  BENCH_BOOST_LOG(Severity::info) << "request " << i << " served in " << ms << " ms by " << name;
}
// The statement has to stay directly below its #line, which numbers it 9002, the driver's
// kTextLine. Even a comment between the two would shift the number, and CheckLines would count
// every text as a mismatch. The same holds for Request and 9001.
void BoostLogLib::Text(const std::string &text) {
#line 9002 "workload.cc"
  BENCH_BOOST_LOG(Severity::info) << text;
}
// clang-format on
