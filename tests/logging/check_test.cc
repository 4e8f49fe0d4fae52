// CHECK support: failure texts, value formatting and the statement forms.

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "talvik/logging.h"

namespace {

// Tests check failures in two ways. The first tests call the library's helper functions directly
// and compare the text they return; the later ones use the macros themselves, passing ones in this
// process and failing ones in death tests that match a regular expression against the dying
// child's standard error. A helper returns null when its comparison holds and a heap string when
// it fails, so Take owns the pointer, frees it and gives "(null)" for a pass.
std::string Take(std::string *text) {
  std::unique_ptr<std::string> owned(text);
  return owned ? *owned : "(null)";
}

// The third argument is only a label copied to the front of the text, which is why "x" will do
// where the comparison holds. The boundary is tried on both sides: 4 < 4 fails and gives "(4 vs.
// 4)", 3 < 4 gives null.
TEST(CheckOpTest, ComparisonTexts) {
  EXPECT_EQ(Take(talvik::Check_GEImpl(-1, 0, "severity >= 0")), "severity >= 0 (-1 vs. 0)");
  EXPECT_EQ(Take(talvik::Check_GEImpl(0, 0, "severity >= 0")), "(null)");
  EXPECT_EQ(Take(talvik::Check_LTImpl(4, 4, "severity < NUM_SEVERITIES")),
            "severity < NUM_SEVERITIES (4 vs. 4)");
  EXPECT_EQ(Take(talvik::Check_LTImpl(3, 4, "x")), "(null)");
  EXPECT_EQ(Take(talvik::Check_EQImpl(std::string("a"), std::string("b"), "s == t")),
            "s == t (a vs. b)");
}

struct ValueCase {
  std::string formatted;
  std::string expected;
};

// Deduces T from the argument, so a char, a signed char, an unsigned char and nullptr each reach
// their own formatting instead of being converted first.
template <typename T> std::string Formatted(const T &value) {
  std::ostringstream os;
  talvik::MakeCheckOpValueString(&os, value);
  return os.str();
}

enum class Color { kRed };
// Must stay in the namespace of Color: argument-dependent lookup is how the library's template
// finds it.
std::ostream &operator<<(std::ostream &os, Color) { return os << "Color::kRed"; }
// Has no operator<<, so it exercises the fallback text for values that cannot be streamed.
struct Opaque {
  int x;
};

TEST(CheckOpTest, ValueFormatting) {
  // Characters from 32 to 126 are quoted and the rest are shown as numbers, so 126 and 127
  // straddle the upper edge. The expected -56 is 200 - 256 and relies on plain char being signed.
  const std::vector<ValueCase> cases = {
      {Formatted(static_cast<char>(65)), "'A'"},
      {Formatted(static_cast<char>(10)), "char value 10"},
      {Formatted(static_cast<char>(200)), "char value -56"},
      {Formatted(static_cast<char>(32)), "' '"},
      {Formatted(static_cast<char>(126)), "'~'"},
      {Formatted(static_cast<char>(127)), "char value 127"},
      {Formatted(static_cast<unsigned char>(200)), "unsigned char value 200"},
      {Formatted(static_cast<unsigned char>(66)), "'B'"},
      {Formatted(static_cast<signed char>(127)), "signed char value 127"},
      {Formatted(static_cast<signed char>(-1)), "signed char value -1"},
      {Formatted(42), "42"},
      {Formatted(std::string("text")), "text"},
      {Formatted(nullptr), "nullptr"},
      {Formatted(Color::kRed), "Color::kRed"},
      {Formatted(Opaque{1}), "(unprintable value)"},
  };
  for (const ValueCase &c : cases)
    EXPECT_EQ(c.formatted, c.expected);
}

// The "true" helpers return a text when the strings differ, the "false" ones when they match. Null
// equals null but not "", although both print as nothing, hence "( vs. )".
TEST(CheckOpTest, StringChecks) {
  EXPECT_EQ(Take(talvik::CheckstrcmptrueImpl(nullptr, nullptr, "a == b")), "(null)");
  EXPECT_EQ(Take(talvik::CheckstrcmptrueImpl(nullptr, "", "a == b")),
            "CHECK_STREQ failed: a == b ( vs. )");
  EXPECT_EQ(Take(talvik::CheckstrcasecmptrueImpl("ABC", "abc", "a == b")), "(null)");
  EXPECT_EQ(Take(talvik::CheckstrcmptrueImpl("ABC", "abc", "a == b")),
            "CHECK_STREQ failed: a == b (ABC vs. abc)");
  EXPECT_EQ(Take(talvik::CheckstrcmpfalseImpl("x", "x", "a != b")),
            "CHECK_STRNE failed: a != b (x vs. x)");
  EXPECT_EQ(Take(talvik::CheckstrcmpfalseImpl("x", "y", "a != b")), "(null)");
  EXPECT_EQ(Take(talvik::CheckstrcasecmpfalseImpl("X", "x", "a != b")),
            "CHECK_STRCASENE failed: a != b (X vs. x)");
}

TEST(CheckTest, PassingChecksEvaluateOperandsOnceAndReturnArguments) {
  int calls = 0;
  // Each call returns the next number, so the three checks must see 1, 2 and 3. An operand
  // evaluated twice would shift the later values and the final count.
  auto next = [&calls] { return ++calls; };
  CHECK_EQ(next(), 1);
  CHECK_LT(next(), 3);
  CHECK(next() == 3) << "never streamed";
  EXPECT_EQ(calls, 3);
  int value = 5;
  int *const p = CHECK_NOTNULL(&value);
  EXPECT_EQ(p, &value);
  std::unique_ptr<int> owned(new int(1));
  // A unique_ptr cannot be copied, so this compiles only while the macro hands its argument
  // through.
  EXPECT_EQ(*CHECK_NOTNULL(owned), 1);
  CHECK_STREQ("a", "a");
  CHECK_STRCASEEQ("a", "A");
  CHECK_NE(1, 2);
  CHECK_LE(2, 2);
  CHECK_GE(3, 2);
  CHECK_GT(3, 2);
  PCHECK(value == 5);
  DCHECK_EQ(1, 1);
}

// Operands appear in the message as they are spelled in the source, so renaming a variable here
// also changes the expected text. Parentheses and dots are escaped because the patterns are
// regular expressions.
TEST(CheckDeathTest, FailureTexts) {
  std::vector<int> a = {1, 2};
  EXPECT_DEATH(CHECK_EQ(a.size(), 3u) << "extra " << 9,
               "Check failed: a.size\\(\\) == 3u \\(2 vs\\. 3\\) extra 9");
  EXPECT_DEATH(CHECK(a.empty()) << "why", "Check failed: a.empty\\(\\) why");
  const char c = 'x';
  EXPECT_DEATH(CHECK_EQ(c, 'y'), "Check failed: c == 'y' \\('x' vs\\. 'y'\\) ");
  int *null = nullptr;
  EXPECT_DEATH(CHECK_NOTNULL(null), "Check failed: 'null' Must be non NULL ");
  int x = 1;
  EXPECT_DEATH(CHECK_EQ(&x, nullptr),
               "Check failed: &x == nullptr \\(0x[0-9a-f]+ vs\\. nullptr\\)");
  EXPECT_DEATH(CHECK_NE(Color::kRed, Color::kRed),
               "Check failed: Color::kRed != Color::kRed \\(Color::kRed vs\\. Color::kRed\\)");
  EXPECT_DEATH(CHECK_STREQ("abc", "abd"),
               "Check failed: CHECK_STREQ failed: \"abc\" == \"abd\" \\(abc vs\\. abd\\) ");
}

TEST(CheckDeathTest, ErrnoChecksAppendTheErrorText) {
  // errno is set inside the statement, right before the check, so that nothing run in between can
  // overwrite it. The bracketed number is the errno value, 2 for ENOENT.
  EXPECT_DEATH(
      {
        errno = ENOENT;
        PCHECK(false) << "opening";
      },
      "Check failed: false opening: No such file or directory \\[2\\]");
  EXPECT_DEATH(
      {
        errno = EACCES;
        CHECK_ERR(-1);
      },
      "-1: Permission denied \\[13\\]");
}

TEST(CheckDeathTest, PCheckEndsTheProcessEvenWhenFatalWouldNot) {
  // The setting is changed inside the death test's child, so it does not leak into other tests.
  EXPECT_DEATH(
      {
        talvik::base::internal::SetExitOnDFatal(false);
        PCHECK(1 == 2);
      },
      "Check failed: 1 == 2");
}

TEST(CheckDeathTest, DebugChecksFollowBuildType) {
  int evaluated = 0;
  DCHECK(++evaluated == 100);
  DCHECK_EQ(++evaluated, 100);
#ifdef NDEBUG
  // Zero proves that neither increment above ran: with NDEBUG the operands are not evaluated.
  EXPECT_EQ(evaluated, 0);
  LOG(DFATAL) << "an error in release builds";
#else
  EXPECT_DEATH(DCHECK(false), "Check failed: false");
#endif
}

// Severities run from 0 to 3, so -1 and 4 are the nearest values outside the range.
TEST(CheckDeathTest, RegistrySettersCheckTheirSeverity) {
  EXPECT_DEATH(talvik::SetLogSymlink(-1, "x"), "Check failed: severity >= 0 \\(-1 vs\\. 0\\) ");
  EXPECT_DEATH(talvik::SetLogSymlink(4, "x"),
               "Check failed: severity < NUM_SEVERITIES \\(4 vs\\. 4\\) ");
  // A check on one combined condition prints no operand values, and its spacing must match the
  // library's source exactly, here ">=0".
  EXPECT_DEATH(talvik::base::GetLogger(4), "severity >=0 && severity < NUM_SEVERITIES");
  EXPECT_DEATH(talvik::SetStderrLogging(-1), "min_severity >= 0 && min_severity < NUM_SEVERITIES");
  EXPECT_DEATH(talvik::SetLogDestination(7, "x"), "severity >= 0 && severity < NUM_SEVERITIES");
}

} // namespace
