// The crash report's formatter: exact bytes for each append, and nothing
// written past its buffer's limit, not even a NUL.
#include <string.h>

#include <string>

#include "utilities/minimal_formatter.h"
#include "gtest/gtest.h"

namespace {

using talvik::MinimalFormatter;

struct Uint64Case {
  unsigned long long value;
  int radix;
  int buffer_size;
  const char *expected;
};

const Uint64Case kUint64Cases[] = {
    {0, 10, 32, "0"},
    {255, 16, 32, "ff"},
    {255, 10, 32, "255"},
    {5, 2, 32, "101"},
    {18446744073709551615ULL, 10, 32, "18446744073709551615"},
    {18446744073709551615ULL, 16, 32, "ffffffffffffffff"},
    {35, 36, 32, "z"},
    // Out of room: the least significant digits stay.
    {123456, 10, 3, "456"},
    {0xabcdef, 16, 1, "f"},
    {42, 10, 0, ""},
};

TEST(MinimalFormatterTest, AppendUint64) {
  for (const Uint64Case &c : kUint64Cases) {
    char buf[40];
    memset(buf, '#', sizeof(buf));
    MinimalFormatter formatter(buf, c.buffer_size);
    formatter.AppendUint64(c.value, c.radix);
    const std::string written(buf, formatter.num_bytes_written());
    EXPECT_EQ(c.expected, written) << c.value << " radix " << c.radix;
    // No NUL, nothing past the output.
    EXPECT_EQ('#', buf[formatter.num_bytes_written()]) << c.value;
  }
}

struct HexCase {
  const char *prefix;
  unsigned long long value;
  int width;
  const char *expected;
};

const HexCase kHexCases[] = {
    {"", 0x1f, 18, "              0x1f"},
    {"", 0xfedcba9876543210ULL, 18, "0xfedcba9876543210"},
    {"", 0x1f00, 4, "0x1f00"},
    {"", 0, 18, "               0x0"},
    {"", 0x7, 3, "0x7"},
    // The field starts where the cursor stood, not at the buffer's start.
    {"PC: @ ", 0x10, 18, "PC: @               0x10"},
};

TEST(MinimalFormatterTest, AppendHexWithPadding) {
  for (const HexCase &c : kHexCases) {
    char buf[64];
    memset(buf, '#', sizeof(buf));
    MinimalFormatter formatter(buf, sizeof(buf));
    formatter.AppendString(c.prefix);
    formatter.AppendHexWithPadding(c.value, c.width);
    EXPECT_EQ(c.expected, std::string(buf, formatter.num_bytes_written())) << c.value;
    EXPECT_EQ('#', buf[formatter.num_bytes_written()]);
  }
}

TEST(MinimalFormatterTest, AppendStringStopsAtTheLimit) {
  char buf[16];
  memset(buf, '#', sizeof(buf));
  MinimalFormatter formatter(buf, 5);
  formatter.AppendString("abc");
  formatter.AppendString("defgh");
  EXPECT_EQ(5, formatter.num_bytes_written());
  formatter.AppendString("more");
  formatter.AppendUint64(9, 10);
  EXPECT_EQ("abcde", std::string(buf, formatter.num_bytes_written()));
  EXPECT_EQ('#', buf[5]);
}

} // namespace
