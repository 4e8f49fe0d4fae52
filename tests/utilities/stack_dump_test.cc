// The trace dump: the exact line format, and the failure function in real
// children.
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
using talvik::trel_internal_namespace_::DumpStackTraceToString;
using testing::KilledBySignal;

using stack_test::CallAtDepth;
using stack_test::Capture;
using stack_test::Prepared;

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line + "\n");
  return lines;
}

// The line format spelled out without printf: "0x" and lower-case hex, or
// the C library's "(nil)" for the null that ends some walks, right-aligned in
// 18 characters.
std::string PointerField(void *pc) {
  std::string hex;
  for (uintptr_t v = reinterpret_cast<uintptr_t>(pc); v != 0; v /= 16) {
    hex.insert(hex.begin(), "0123456789abcdef"[v % 16]);
  }
  hex = hex.empty() ? "(nil)" : "0x" + hex;
  return std::string(hex.size() < 18 ? 18 - hex.size() : 0, ' ') + hex;
}

std::string ExpectedSymbol(void *pc) {
  char name[1024];
  void *inside_call = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(pc) - 1);
  return talvik::Symbolize(inside_call, name, sizeof(name)) ? name : "(unknown)";
}

// Four spaces, "@ ", the pointer right-aligned in exactly 18 characters,
// then two spaces and a name when symbolised, and the newline.
bool IsTraceLine(const std::string &line, bool symbolized) {
  if (line.size() < 25 || line.compare(0, 6, "    @ ") != 0)
    return false;
  const std::string field = line.substr(6, 18);
  const size_t text = field.find_first_not_of(' ');
  if (text == std::string::npos ||
      !std::regex_match(field.substr(text), std::regex("0x[0-9a-f]{1,16}|\\(nil\\)")))
    return false;
  const std::string rest = line.substr(24);
  return symbolized ? std::regex_match(rest, std::regex("  [^ \n][^\n]*\n")) : rest == "\n";
}

struct Dump {
  std::string text;
  Capture reference;
};

// Dumps and captures from one frame, so all but the first entries agree.
__attribute__((noinline)) void DumpHere(Dump *d) {
  d->reference = Prepared(32, 0);
  d->text = "kept\n";
  DumpStackTraceToString(&d->text);
  d->reference.count = GetStackTrace(d->reference.result, 32, 0);
  KEEP_FRAME();
}

class DumpStackTraceTest : public testing::Test {
protected:
  void SetUp() override { saved_ = FLAGS_symbolize_stacktrace; }
  void TearDown() override { FLAGS_symbolize_stacktrace = saved_; }

private:
  bool saved_;
};

TEST_F(DumpStackTraceTest, UnsymbolizedLinesArePrefixAndPointerField) {
  FLAGS_symbolize_stacktrace = false;
  Dump d;
  CallAtDepth(3, [&] { DumpHere(&d); });
  const std::vector<std::string> lines = Lines(d.text);
  ASSERT_EQ(static_cast<size_t>(d.reference.count) + 1, lines.size()) << d.text;
  EXPECT_EQ("kept\n", lines[0]);
  // The first frame is the caller of DumpStackTraceToString.
  EXPECT_TRUE(IsTraceLine(lines[1], false)) << lines[1];
  for (int i = 1; i < d.reference.count; ++i) {
    EXPECT_EQ("    @ " + PointerField(d.reference.result[i]) + "\n", lines[i + 1]);
  }
}

TEST_F(DumpStackTraceTest, SymbolizedLinesAddTwoSpacesAndTheName) {
  FLAGS_symbolize_stacktrace = true;
  Dump d;
  CallAtDepth(3, [&] { DumpHere(&d); });
  const std::vector<std::string> lines = Lines(d.text);
  ASSERT_EQ(static_cast<size_t>(d.reference.count) + 1, lines.size()) << d.text;
  // A function of this test has no dynamic symbol.
  EXPECT_TRUE(IsTraceLine(lines[1], true)) << lines[1];
  EXPECT_THAT(lines[1], testing::EndsWith("  (unknown)\n"));
  for (int i = 1; i < d.reference.count; ++i) {
    void *pc = d.reference.result[i];
    EXPECT_EQ("    @ " + PointerField(pc) + "  " + ExpectedSymbol(pc) + "\n", lines[i + 1]);
  }
}

TEST_F(DumpStackTraceTest, DeepStackGivesExactly32Lines) {
  for (bool symbolize : {false, true}) {
    FLAGS_symbolize_stacktrace = symbolize;
    std::string text;
    CallAtDepth(40, [&] { DumpStackTraceToString(&text); });
    EXPECT_EQ(32u, Lines(text).size()) << text;
  }
}

#if defined(__x86_64__)
std::string *g_jit_trace = nullptr;
void DumpFromJitCallee() {
  DumpStackTraceToString(g_jit_trace);
  KEEP_FRAME();
}

// Code in an anonymous page, as a JIT would make it: no symbol and no
// unwind information, so the walk ends there and the frame has no name.
TEST_F(DumpStackTraceTest, FrameInAnAnonymousPageIsUnknownAndEndsTheWalk) {
  FLAGS_symbolize_stacktrace = true;
  // sub $8,%rsp; call *%rdi; add $8,%rsp; ret
  const unsigned char code[] = {0x48, 0x83, 0xec, 0x08, 0xff, 0xd7, 0x48, 0x83, 0xc4, 0x08, 0xc3};
  const long page_size = sysconf(_SC_PAGESIZE);
  void *page = mmap(nullptr, page_size, PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED)
    GTEST_SKIP() << "no executable anonymous pages here";
  memcpy(page, code, sizeof(code));
  std::string trace;
  g_jit_trace = &trace;
  reinterpret_cast<void (*)(void (*)())>(page)(DumpFromJitCallee);
  munmap(page, page_size);
  const std::vector<std::string> lines = Lines(trace);
  ASSERT_EQ(2u, lines.size()) << trace;
  void *return_address = static_cast<char *>(page) + 6;
  EXPECT_EQ("    @ " + PointerField(return_address) + "  (unknown)\n", lines[1]);
}
#endif

// ---------------------------------------------------------------------------
// The failure function

void PrepareCrashChild() {
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  alarm(60);
}

MATCHER(IsOnlyATrace, "is a stack trace and nothing else") {
  *result_listener << "in:\n" << arg;
  const std::vector<std::string> lines = Lines(arg);
  if (lines.empty() || lines.size() > 32 || arg.back() != '\n')
    return false;
  for (const std::string &line : lines) {
    if (!IsTraceLine(line, true))
      return false;
  }
  return true;
}

TEST(DumpStackTraceAndExitDeathTest, TracesAndAbortsWithOrWithoutTheSignalHandler) {
  for (bool handler : {false, true}) {
    SCOPED_TRACE(handler ? "handler installed" : "no handler");
    EXPECT_EXIT(
        {
          PrepareCrashChild();
          talvik::InitTalvikLogging("stacktrace_test");
          if (handler)
            talvik::InstallFailureSignalHandler();
          // InitTalvikLogging installed DumpStackTraceAndExit here.
          talvik::g_logging_fail_func();
        },
        KilledBySignal(SIGABRT), IsOnlyATrace());
  }
}

} // namespace
