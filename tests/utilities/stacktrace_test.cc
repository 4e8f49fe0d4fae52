// Stack capture: depth and skip semantics.
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "talvik/logging.h"
#include "talvik/stacktrace.h"
#include "talvik/symbolize.h"
#include "utilities/stack_capture_util.h"
#include "utilities/utilities.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using talvik::GetStackTrace;

using stack_test::CallAtDepth;
using stack_test::Capture;
using stack_test::kUntouched;
using stack_test::Prepared;

// How far a return address may lie from the start of the small functions
// below, sanitizer instrumentation included.
const uintptr_t kSmallFunctionSize = 4096;

bool InFunction(void *pc, void (*fn)()) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(fn);
  const uintptr_t p = reinterpret_cast<uintptr_t>(pc);
  return p > start && p < start + kSmallFunctionSize;
}

__attribute__((noinline)) void CaptureHere(Capture *c) {
  c->count = GetStackTrace(c->result, c->max_depth, c->skip);
  c->return_address = __builtin_return_address(0);
  KEEP_FRAME();
}

TEST(GetStackTraceTest, SkipZeroStartsInTheCallingFunction) {
  Capture c = Prepared(8, 0);
  CaptureHere(&c);
  ASSERT_GE(c.count, 2);
  EXPECT_TRUE(InFunction(c.result[0], reinterpret_cast<void (*)()>(&CaptureHere)));
  EXPECT_EQ(c.return_address, c.result[1]);
}

TEST(GetStackTraceTest, EachSkipLeavesOutOneMoreFrame) {
  Capture whole = Prepared(40, 0);
  Capture skipped = Prepared(40, 1);
  // Both from the same frame of this test, so the outer entries agree.
  for (Capture *c : {&whole, &skipped})
    CaptureHere(c);
  ASSERT_GE(whole.count, 3);
  ASSERT_EQ(whole.count - 1, skipped.count);
  EXPECT_EQ(skipped.return_address, skipped.result[0]);
  for (int i = 1; i < skipped.count; ++i)
    EXPECT_EQ(whole.result[i + 1], skipped.result[i]);
}

struct DepthCase {
  int max_depth;
  int skip;
  int expected;
};

const DepthCase kDepthCases[] = {
    {3, 0, 3},               // deep chain, exactly the maximum
    {1, 0, 1},    {0, 0, 0}, // stops at the first frame, stores nothing
    {3, 1000, 0},            // skipping past the outermost frame
    {-1, 0, 0},              // a negative depth stores nothing
};

TEST(GetStackTraceTest, DepthAndSkipInADeepChain) {
  for (const DepthCase &d : kDepthCases) {
    Capture c = Prepared(d.max_depth, d.skip);
    CallAtDepth(10, [&] { CaptureHere(&c); });
    EXPECT_EQ(d.expected, c.count) << "depth " << d.max_depth << " skip " << d.skip;
    for (int i = c.count; i < 40; ++i) {
      EXPECT_EQ(kUntouched, c.result[i]) << "slot " << i;
    }
  }
}

} // namespace
