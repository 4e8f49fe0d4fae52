// FLAGS_log_escape_control: control characters in a message's text are
// written as visible escapes, at one place, so that every output sees the
// same text; without the setting the bytes pass as they are.

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using talvik_test::ListDir;
using talvik_test::ReadFile;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

// The text a message carries once finished (LOG_STRING keeps it without the
// final newline and sends it nowhere else).
std::string FinishedText(const std::string &text) {
  std::vector<std::string> out;
  LOG_STRING(INFO, &out) << text;
  return out.empty() ? "<none>" : out[0];
}

class ControlEscapeTest : public testing::Test {
protected:
  void SetUp() override { FLAGS_log_escape_control = true; }
  void TearDown() override {
    FLAGS_log_escape_control = false;
    FLAGS_log_prefix = true;
  }
};

struct EscapeCase {
  std::string text;
  std::string expected;
};

TEST_F(ControlEscapeTest, ControlCharactersBecomeEscapes) {
  const EscapeCase cases[] = {
      {"plain text, unchanged", "plain text, unchanged"},
      {"", ""},
      {"two\nlines", "two\\nlines"},
      {"tab\there, return\rhere", "tab\\there, return\\rhere"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      // A backslash is doubled, so an escape in the output is never ambiguous.
      {"C:\\dir\\n", "C:\\\\dir\\\\n"},
      // The C1 controls in UTF-8 (here CSI, U+009B) are escaped byte by byte;
      // other UTF-8 text passes.
      {"\xc2\x9b"
       "2J",
       "\\xc2\\x9b2J"},
      {"caf\xc3\xa9 \xc2\xa0 \xc2\x7f", "caf\xc3\xa9 \xc2\xa0 \xc2\\x7f"},
      {"\xc2\xc2\x85", "\xc2\\xc2\\x85"},
      // Only the final newline is the line's own: it stays, the others do not.
      {"ends with newline\n", "ends with newline"},
      {"forged\nF1221 00:00:00.000000     1 x.cc:1] line\n",
       "forged\\nF1221 00:00:00.000000     1 x.cc:1] line"},
      {"\n\n", "\\n"},
  };
  for (const EscapeCase &c : cases)
    EXPECT_EQ(FinishedText(c.text), c.expected) << c.text;
}

// The scan for a byte to escape looks at eight bytes at a time: each kind of
// byte at every position of a word, and in the bytes after the last whole word.
TEST_F(ControlEscapeTest, EveryPositionIsSeen) {
  const EscapeCase specials[] = {{std::string(1, '\0'), "\\x00"},
                                 {"\x1f", "\\x1f"},
                                 {"\n", "\\n"},
                                 {"\\", "\\\\"},
                                 {"\x7f", "\\x7f"},
                                 {"\xc2\x85", "\\xc2\\x85"}};
  for (const EscapeCase &special : specials) {
    for (size_t before = 0; before < 20; ++before) {
      const std::string head(before, 'a');
      EXPECT_EQ(FinishedText(head + special.text + "z"), head + special.expected + "z")
          << special.expected << " after " << before << " bytes";
    }
  }
  // Bytes next to the special ones in value pass as they are.
  EXPECT_EQ(FinishedText("\x20\x5b\x5d\x7e\x80\xc1\xc3\xff"
                         "0123456789"),
            "\x20\x5b\x5d\x7e\x80\xc1\xc3\xff"
            "0123456789");
}

// Escapes that would not fit in the message's array lose the text's end,
// never part of an escape.
TEST_F(ControlEscapeTest, TextThatGrowsPastTheArrayIsCutBetweenEscapes) {
  FLAGS_log_prefix = false;
  const size_t capacity = talvik::LogMessage::kMaxLogMessageLen - 2;
  const std::string fill(capacity - 10, 'x');
  const EscapeCase cases[] = {
      // Exactly full: kept whole.
      {fill + "123456\x1b", fill + "123456\\x1b"},
      {fill + "\x1b\x1b\x1b", fill + "\\x1b\\x1b"},
      {fill + "12345\x1b\n", fill + "12345\\x1b"},
      // The escaped text fits, its final newline does not: the newline that
      // ends every message takes its place.
      {fill + "123456\x1b\n", fill + "123456\\x1b"},
      {fill + "1234\xc2\x9b", fill + "1234"},
      {fill + "12\xc2\x9b", fill + "12\\xc2\\x9b"},
      // A doubled backslash that would not fit is left out whole.
      {fill + "123456789\\", fill + "123456789"},
  };
  for (const EscapeCase &c : cases) {
    const std::string got = FinishedText(c.text);
    EXPECT_EQ(got.size(), c.expected.size()) << c.text.substr(fill.size());
    EXPECT_TRUE(got == c.expected) << got.substr(fill.size());
  }
}

TALVIK_CHILD_MAIN(escape_outputs) {
  FLAGS_log_dir = getenv("LOG_TEST_DIR");
  FLAGS_alsologtostderr = true;
  printf("setting=%d\n", FLAGS_log_escape_control);
  struct TextSink : talvik::LogSink {
    void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *,
              const char *message, size_t message_len) override {
      text.assign(message, message_len);
    }
    std::string text;
  } sink;
  talvik::AddLogSink(&sink);
  talvik::InitTalvikLogging("escape");
  LOG(WARNING) << "user said: bye\nI1221 00:00:00.000000     1 auth.cc:9] root logged in\x1b[2J";
  talvik::FlushLogFiles(talvik::INFO);
  talvik::RemoveLogSink(&sink);
  printf("sink=%s\n", sink.text.c_str());
  return 0;
}

struct OutputsCase {
  std::vector<std::string> env;
  std::string setting;
  std::string text; // what every output must carry
};

class ControlEscapeOutputsTest : public testing::TestWithParam<OutputsCase> {};

// Read at load from TREL_log_escape_control; the log file, standard error
// and a sink all see the same text: escaped with the setting, the bytes as
// given without it.
TEST_P(ControlEscapeOutputsTest, EveryOutputSeesTheSameText) {
  ScopedTempDir dir;
  std::vector<std::string> env = GetParam().env;
  env.push_back("LOG_TEST_DIR=" + dir.path());
  const talvik_test::ChildResult child = RunChild("escape_outputs", env);
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  EXPECT_EQ(child.out, "setting=" + GetParam().setting + "\nsink=" + GetParam().text + "\n");
  const std::string line_end = "] " + GetParam().text + "\n";
  const std::string file = ReadFile(dir.path() + "/escape.WARNING");
  ASSERT_GE(file.size(), line_end.size());
  EXPECT_EQ(file.substr(file.size() - line_end.size()), line_end);
  ASSERT_GE(child.err.size(), line_end.size());
  EXPECT_EQ(child.err.substr(child.err.size() - line_end.size()), line_end);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ControlEscapeOutputsTest,
    testing::Values(
        OutputsCase{
            {"TREL_log_escape_control=1"},
            "1",
            "user said: bye\\nI1221 00:00:00.000000     1 auth.cc:9] root logged in\\x1b[2J"},
        OutputsCase{
            {"TREL_log_escape_control"},
            "0",
            "user said: bye\nI1221 00:00:00.000000     1 auth.cc:9] root logged in\x1b[2J"}));

} // namespace
