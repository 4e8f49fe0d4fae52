// The RFC 5424 text of remote messages, byte for byte.

#include "sinks/syslog_format.h"

#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <string>

namespace {

using talvik::sinks::FormatDropReport;
using talvik::sinks::FormatHeader;
using talvik::sinks::kMaxHeaderLen;
using talvik::sinks::MakeIdentity;
using talvik::sinks::SyslogIdentity;
using talvik::sinks::Utf8Prefix;

// Takes a calendar year and a month counted from 1 and stores them as struct tm wants them: 2026
// and 3 become tm_year 126 and tm_mon 2. Nothing is normalised, so a leap second (60) or the year
// 10000 reaches the formatter as given.
struct ::tm Time(int year, int mon, int day, int hour, int min, int sec, long gmtoff) {
  struct ::tm t;
  // The weekday, day of the year and other fields not set below would otherwise hold stack
  // garbage.
  memset(&t, 0, sizeof(t));
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  // Seconds east of UTC, so -03:30 is passed as -12600.
  t.tm_gmtoff = gmtoff;
  return t;
}

// Formats without a time cache, which makes its result the reference for the cached test below.
std::string Header(const SyslogIdentity &id, int severity, const struct ::tm &t, int usecs,
                   const char *file, int line, long tid) {
  char buf[kMaxHeaderLen];
  const size_t n = FormatHeader(buf, id, severity, t, usecs, file, line, tid);
  EXPECT_LE(n, kMaxHeaderLen);
  // Built from the returned length, so the comparisons need no terminating null in the buffer.
  return std::string(buf, n);
}

// One call of the formatter and the exact bytes it must give; `what` only labels a failure.
struct HeaderCase {
  const char *what;
  int facility;
  int severity;
  struct ::tm time;
  int usecs;
  const char *file;
  int line;
  const char *expected;
};

class HeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTest, IsExact) {
  const HeaderCase &c = GetParam();
  SyslogIdentity id;
  // The identity is the same for all cases. The process id 4711 and thread id 4712 differ so that
  // swapping them would show.
  MakeIdentity(c.facility, "web-3", "server", 4711, &id);
  EXPECT_EQ(Header(id, c.severity, c.time, c.usecs, c.file, c.line, 4712), c.expected) << c.what;
}

// The number in angle brackets is facility * 8 + syslog severity: a warning (4) from facility 1
// gives 12, an error (3) from facility 23 gives 187. Facility 24 gives 14 for INFO, the same as
// facility 1. Second 60 is written as 59, and a year of five digits turns the whole timestamp into
// "-". In the file name a quote, a closing bracket and a backslash each gain a backslash.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderTest,
    ::testing::Values(
        HeaderCase{"info, user, UTC", 1, talvik::INFO, Time(2026, 3, 5, 7, 4, 3, 0), 12, "a.cc", 7,
                   "<14>1 2026-03-05T07:04:03.000012+00:00 web-3 server 4711 - "
                   "[talvik@32473 file=\"a.cc\" line=\"7\" tid=\"4712\"] "},
        HeaderCase{"warning, east of UTC", 1, talvik::WARNING,
                   Time(1999, 12, 31, 23, 59, 59, 2 * 3600), 999999, "b.cc", 10,
                   "<12>1 1999-12-31T23:59:59.999999+02:00 web-3 server 4711 - "
                   "[talvik@32473 file=\"b.cc\" line=\"10\" tid=\"4712\"] "},
        HeaderCase{"error, local7, half-hour west", 23, talvik::ERROR,
                   Time(2026, 1, 2, 3, 4, 5, -(3 * 3600 + 1800)), 0, "c.cc", 0,
                   "<187>1 2026-01-02T03:04:05.000000-03:30 web-3 server 4711 - "
                   "[talvik@32473 file=\"c.cc\" line=\"0\" tid=\"4712\"] "},
        HeaderCase{"fatal is critical, kern", 0, talvik::FATAL, Time(2026, 6, 7, 8, 9, 10, 0), 5,
                   "d.cc", 99999,
                   "<2>1 2026-06-07T08:09:10.000005+00:00 web-3 server 4711 - "
                   "[talvik@32473 file=\"d.cc\" line=\"99999\" tid=\"4712\"] "},
        HeaderCase{"facility out of range is user", 24, talvik::INFO, Time(2026, 6, 7, 8, 9, 10, 0),
                   5, "e.cc", 1,
                   "<14>1 2026-06-07T08:09:10.000005+00:00 web-3 server 4711 - "
                   "[talvik@32473 file=\"e.cc\" line=\"1\" tid=\"4712\"] "},
        HeaderCase{"escaped file name", 1, talvik::INFO, Time(2026, 6, 7, 8, 9, 10, 0), 5,
                   "we\"ird]\\x.cc", -1,
                   "<14>1 2026-06-07T08:09:10.000005+00:00 web-3 server 4711 - "
                   "[talvik@32473 file=\"we\\\"ird\\]\\\\x.cc\" line=\"-1\" tid=\"4712\"] "},
        HeaderCase{"leap second", 1, talvik::INFO, Time(2016, 12, 31, 23, 59, 60, 0), 1, "f.cc", 2,
                   "<14>1 2016-12-31T23:59:59.000001+00:00 web-3 server 4711 - "
                   "[talvik@32473 file=\"f.cc\" line=\"2\" tid=\"4712\"] "},
        HeaderCase{"year RFC 5424 cannot hold", 1, talvik::INFO, Time(10000, 1, 1, 0, 0, 0, 0), 1,
                   "g.cc", 3,
                   "<14>1 - web-3 server 4711 - "
                   "[talvik@32473 file=\"g.cc\" line=\"3\" tid=\"4712\"] "}));

// A single cache serves all the calls, so a stale part left by an earlier time would show up as a
// difference from the uncached text.
TEST(SyslogFormatTest, ACachedSecondGivesTheSameBytes) {
  SyslogIdentity id;
  MakeIdentity(1, "h", "app", 9, &id);
  talvik::sinks::SyslogTimeCache cache;
  // Second, minute, day, year and offset changes, back and forth.
  const struct ::tm times[] = {
      Time(2026, 3, 5, 7, 4, 3, 0),      Time(2026, 3, 5, 7, 4, 3, 0),
      Time(2026, 3, 5, 7, 4, 4, 0),      Time(2026, 3, 5, 7, 5, 4, 0),
      Time(2026, 3, 6, 7, 5, 4, 0),      Time(2027, 3, 6, 7, 5, 4, 0),
      Time(2027, 3, 6, 7, 5, 4, 3600),   Time(2027, 3, 6, 7, 5, 4, 0),
      Time(10000, 3, 6, 7, 5, 4, 0),     Time(2027, 3, 6, 7, 5, 4, 0),
      Time(2016, 12, 31, 23, 59, 60, 0), Time(2016, 12, 31, 23, 59, 59, 0)};
  int usecs = 0;
  for (const struct ::tm &t : times) {
    // Repeating one time for each severity lets the cached second be reused while the priority and
    // the microseconds change.
    for (int severity = 0; severity < talvik::NUM_SEVERITIES; ++severity) {
      char cached[kMaxHeaderLen];
      const size_t n = FormatHeader(cached, id, severity, t, usecs, "f.cc", 1, 2, &cache);
      EXPECT_EQ(std::string(cached, n), Header(id, severity, t, usecs, "f.cc", 1, 2));
      // Walks through differing values that stay below 1000000: 0, 123457, 987656, then 37049.
      usecs = (usecs * 7 + 123457) % 1000000;
    }
  }
}

TEST(SyslogIdentityTest, FieldsKeepToPrintableAsciiAndTheirLengths) {
  SyslogIdentity id;
  // Both names are longer than the limits of 255 and 48 bytes, so they must come back cut.
  const std::string long_name(300, 'h');
  const std::string long_app = std::string(60, 'a');
  MakeIdentity(1, long_name.c_str(), long_app.c_str(), 1, &id);
  EXPECT_EQ(std::string(id.hostname), std::string(255, 'h'));
  EXPECT_EQ(std::string(id.app_name), std::string(48, 'a'));

  // Replacement goes byte by byte: the space and the control character become one underscore each,
  // and the two bytes of é become two.
  MakeIdentity(1, "my host\x01", "my app\xc3\xa9", 1, &id);
  EXPECT_STREQ(id.hostname, "my_host_");
  EXPECT_STREQ(id.app_name, "my_app__");

  // An empty and a null name both give "-", which RFC 5424 uses for a missing value.
  MakeIdentity(1, "", nullptr, -1, &id);
  EXPECT_STREQ(id.hostname, "-");
  EXPECT_STREQ(id.app_name, "-");
  EXPECT_STREQ(id.procid, "-1");
}

TEST(SyslogFormatTest, LongestFieldsStayWithinTheHeaderBound) {
  SyslogIdentity id;
  const std::string host(300, 'h');
  MakeIdentity(23, host.c_str(), std::string(60, 'a').c_str(), 2147483647L, &id);
  // The cut comes before the escaping, so 256 brackets remain and take 512 bytes in the header.
  const std::string file(2000, ']'); // every byte escaped, cut to 256 first
  // The smallest int is written as a subtraction because the literal 2147483648 does not fit an
  // int.
  const std::string header = Header(id, talvik::FATAL, Time(2026, 1, 1, 0, 0, 0, -43200), 999999,
                                    file.c_str(), -2147483647 - 1, 9223372036854775807L);
  EXPECT_LT(header.size(), kMaxHeaderLen);
  std::string escaped_file;
  for (int i = 0; i < 256; ++i)
    escaped_file += "\\]";
  EXPECT_NE(header.find("[talvik@32473 file=\"" + escaped_file +
                        "\" line=\"-2147483648\" tid=\"9223372036854775807\"] "),
            std::string::npos)
      << header;
}

TEST(SyslogFormatTest, DropReportCarriesTheCount) {
  SyslogIdentity id;
  MakeIdentity(1, "h", "app", 42, &id);
  // The extra 200 bytes hold the sentence that follows the header part.
  char buf[kMaxHeaderLen + 200];
  const size_t n =
      FormatDropReport(buf, sizeof(buf), id, Time(2026, 2, 3, 4, 5, 6, 0), 7, 123456789012ULL);
  // Priority 12 is facility 1 * 8 + 4, a warning. The count appears twice, as structured data and
  // in the sentence.
  EXPECT_EQ(std::string(buf, n),
            "<12>1 2026-02-03T04:05:06.000007+00:00 h app 42 - [talvik@32473 "
            "dropped=\"123456789012\"] 123456789012 messages dropped: the queue of the remote "
            "log was full");
}

// `limit` is the most bytes allowed, and `expected` the length of the longest prefix that ends
// between characters.
struct Utf8Case {
  const char *text;
  size_t limit;
  size_t expected;
};

class Utf8PrefixTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8PrefixTest, NeverEndsInsideASequence) {
  const Utf8Case &c = GetParam();
  EXPECT_EQ(Utf8Prefix(c.text, strlen(c.text), c.limit), c.expected) << c.text << " " << c.limit;
}

// In "a\xc3\xa9z" a limit of 2 falls between the two bytes of é, so the prefix shrinks to 1; a
// limit of 3 takes é whole. A limit beyond the end gives the length of the text, as 5 does for
// "abc".
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8PrefixTest,
    ::testing::Values(Utf8Case{"abc", 5, 3}, Utf8Case{"abc", 3, 3}, Utf8Case{"abcd", 3, 3},
                      Utf8Case{"a\xc3\xa9z", 2, 1},    // inside é
                      Utf8Case{"a\xc3\xa9z", 3, 3},    // after é
                      Utf8Case{"\xe2\x82\xac!", 1, 0}, // inside €
                      Utf8Case{"\xe2\x82\xac!", 2, 0}, Utf8Case{"\xe2\x82\xac!", 3, 3},
                      Utf8Case{"x\xf0\x9f\x98\x80y", 4, 1}, Utf8Case{"x\xf0\x9f\x98\x80y", 5, 5}));

} // namespace
