// Insertions into a message stream write exactly what a standard stream in
// the same state writes, whichever path (fast or standard) they take.

#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>

#include <functional>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "talvik/logging.h"

namespace {

typedef std::function<void(std::ostream &)> StateSetter;

// A locale whose numbers group digits and use a decimal comma.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// The message text of one insertion of `value` after `set_state`, and the
// text and state of a standard string stream given the same treatment.
template <typename T> void ExpectSameAsStandard(const StateSetter &set_state, const T &value) {
  std::vector<std::string> saved;
  std::ios_base::iostate message_state;
  {
    talvik::LogMessage message("file.cc", -1, talvik::INFO, &saved);
    talvik::LogMessage::LogStream &stream = message.log_stream();
    set_state(stream);
    stream << value;
    message_state = stream.rdstate();
  }
  std::ostringstream expected;
  expected.fill('0'); // as every message stream starts
  set_state(expected);
  expected << value;
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], expected.str());
  EXPECT_EQ(message_state, expected.rdstate());
}

std::vector<std::pair<std::string, StateSetter>> States() {
  return {
      {"fresh", [](std::ostream &) {}},
      {"hex", [](std::ostream &os) { os.setf(std::ios::hex, std::ios::basefield); }},
      {"oct showbase",
       [](std::ostream &os) { os.setf(std::ios::oct | std::ios::showbase, std::ios::basefield); }},
      {"showpos", [](std::ostream &os) { os.setf(std::ios::showpos); }},
      {"width", [](std::ostream &os) { os.width(12); }},
      {"width left fill",
       [](std::ostream &os) {
         os.width(12);
         os.fill('*');
         os.setf(std::ios::left, std::ios::adjustfield);
       }},
      {"width internal",
       [](std::ostream &os) {
         os.width(9);
         os.setf(std::ios::internal, std::ios::adjustfield);
       }},
      {"boolalpha uppercase",
       [](std::ostream &os) { os.setf(std::ios::boolalpha | std::ios::uppercase); }},
      {"fixed 2",
       [](std::ostream &os) {
         os.setf(std::ios::fixed, std::ios::floatfield);
         os.precision(2);
       }},
      {"scientific 3",
       [](std::ostream &os) {
         os.setf(std::ios::scientific, std::ios::floatfield);
         os.precision(3);
       }},
      {"hexfloat", [](std::ostream &os) { os.setf(std::ios::fixed | std::ios::scientific); }},
      {"showpoint", [](std::ostream &os) { os.setf(std::ios::showpoint); }},
      {"precision 0", [](std::ostream &os) { os.precision(0); }},
      {"precision -1", [](std::ostream &os) { os.precision(-1); }},
      {"precision 17", [](std::ostream &os) { os.precision(17); }},
      {"grouping locale",
       [](std::ostream &os) { os.imbue(std::locale(std::locale::classic(), new CommaPunct)); }},
      {"failed", [](std::ostream &os) { os.setstate(std::ios::badbit); }},
  };
}

TEST(StreamInsertionTest, EveryTypeInEveryStateMatchesStandardStream) {
  const std::string text = "some text";
  char mutable_text[] = "mutable";
  for (const auto &state : States()) {
    SCOPED_TRACE(state.first);
    const StateSetter &set = state.second;
    ExpectSameAsStandard(set, static_cast<short>(-12345));
    ExpectSameAsStandard(set, static_cast<unsigned short>(65535));
    ExpectSameAsStandard(set, 0);
    ExpectSameAsStandard(set, -1);
    ExpectSameAsStandard(set, INT_MIN);
    ExpectSameAsStandard(set, 1234567u);
    ExpectSameAsStandard(set, LONG_MIN);
    ExpectSameAsStandard(set, ULONG_MAX);
    ExpectSameAsStandard(set, LLONG_MIN);
    ExpectSameAsStandard(set, ULLONG_MAX);
    ExpectSameAsStandard(set, true);
    ExpectSameAsStandard(set, false);
    ExpectSameAsStandard(set, 'x');
    ExpectSameAsStandard(set, static_cast<signed char>('y'));
    ExpectSameAsStandard(set, static_cast<unsigned char>(200));
    ExpectSameAsStandard(set, "literal");
    ExpectSameAsStandard(set, static_cast<const char *>(mutable_text));
    ExpectSameAsStandard(set, text);
    ExpectSameAsStandard(set, 0.25);
    ExpectSameAsStandard(set, -1234567.891);
    ExpectSameAsStandard(set, 1e-300);
    ExpectSameAsStandard(set, 5e-324);
    ExpectSameAsStandard(set, -0.0);
    ExpectSameAsStandard(set, 123456789.0);
    ExpectSameAsStandard(set, 1.5f);
    ExpectSameAsStandard(set, HUGE_VAL);
    ExpectSameAsStandard(set, nan(""));
    ExpectSameAsStandard(set, 12.5L);
  }
}

// Distinct bytes, so that a copy from the wrong place shows.
std::string Pattern(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i)
    text += static_cast<char>('A' + i % 26);
  return text;
}

// The text a message saves (no prefix) after `body` streamed into it.
template <typename Body> std::string Saved(Body body) {
  std::vector<std::string> saved;
  {
    talvik::LogMessage message("file.cc", -1, talvik::INFO, &saved);
    body(message.log_stream());
  }
  return saved.empty() ? "(nothing)" : saved[0];
}

// Short texts are copied in pieces of fixed size: every length at every
// alignment, as a string and as a C string, arrives whole.
TEST(StreamInsertionTest, TextsOfEveryShortLengthArriveWhole) {
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length <= 40; ++length) {
      const std::string before(offset, '-');
      const std::string text = Pattern(length);
      EXPECT_EQ(Saved([&](talvik::LogMessage::LogStream &s) { s << before << text; }),
                before + text)
          << offset << " " << length;
      EXPECT_EQ(Saved([&](talvik::LogMessage::LogStream &s) { s << before << text.c_str(); }),
                before + text)
          << offset << " " << length;
    }
  }
}

// At the end of the message's capacity a text keeps what fits, whatever the
// room left and the text's length.
TEST(StreamInsertionTest, TextCutAtCapacityKeepsExactlyWhatFits) {
  const size_t capacity = talvik::LogMessage::kMaxLogMessageLen - 2;
  for (size_t room = 0; room <= 20; ++room) {
    const std::string filler(capacity - room, '-');
    for (size_t length = 0; length <= 40; ++length) {
      const std::string text = Pattern(length);
      EXPECT_EQ(Saved([&](talvik::LogMessage::LogStream &s) { s << filler << text; }),
                filler + text.substr(0, room))
          << room << " " << length;
    }
  }
}

TEST(StreamInsertionTest, NullCStringFailsTheStreamAsStandardDoes) {
  ExpectSameAsStandard([](std::ostream &) {}, static_cast<const char *>(nullptr));
}

} // namespace
