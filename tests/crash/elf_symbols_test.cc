// Frames named from the ELF files' own symbol tables: on a program linked without -rdynamic
// (symtab_probe.cc) and a stripped copy of it, each run as a fresh process with its settings in the
// environment.
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using talvik_test::ChildResult;
using talvik_test::RunProgram;
using testing::HasSubstr;

const char kProbe[] = TALVIK_SYMTAB_PROBE;
const char kStripped[] = TALVIK_SYMTAB_PROBE_STRIPPED;
const char kSymtab[] = "TREL_symbolize_symtab=1";

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

int NumberAfter(const std::string &output, const std::string &label) {
  const size_t at = output.find(label);
  return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + label.size());
}

std::string CopyTo(const std::string &from, const std::string &to) {
  talvik_test::WriteFile(to, talvik_test::ReadFile(from));
  chmod(to.c_str(), 0755);
  return to;
}

struct NameCase {
  const char *what;
  const char *binary; // kProbe, or kStripped
  const char *mode;
  bool symtab;
  const char *expected; // text after the address of the probe function's frame
};

const NameCase kNameCases[] = {
    // Off by default: today's line, byte for byte.
    {"default", kProbe, "trace", false, "  (unknown)"},
    {"symtab", kProbe, "trace", true, "  (anonymous namespace)::ProbeTraceFrame()"},
    {"stripped", kStripped, "trace", true, "  (unknown)"},
    {"replaced", kProbe, "replaced", true, "  (unknown)"},
    {"report default", kProbe, "report", false, " (unknown)"},
    {"report symtab", kProbe, "report", true, " (anonymous namespace)::ProbeReportFrame()"},
    {"report stripped", kStripped, "report", true, " (unknown)"},
};

// The frame of the probe function: the first trace line, or the first frame
// line after a report's signal line (the handler is called directly, so the
// capture starts at its caller).
std::string ProbeFrame(const std::string &output, const char *mode) {
  bool in_frames = std::string(mode) != "report";
  for (const std::string &line : Lines(output)) {
    if (line.find(" stack trace: ***") != std::string::npos)
      in_frames = true;
    else if (in_frames && line.rfind("    @ ", 0) == 0)
      return line;
  }
  return "";
}

TEST(ElfSymbolsTest, StaticFunctionsOfAProgramWithoutExportsAreNamedWithoutAllocating) {
  if (access(kStripped, X_OK) != 0) {
    GTEST_SKIP() << "no stripped copy of the probe (objcopy was not found at configure time)";
  }
  for (const NameCase &c : kNameCases) {
    SCOPED_TRACE(c.what);
    talvik_test::ScopedTempDir dir;
    std::string binary = c.binary;
    std::vector<std::string> args = {"probe", c.mode};
    if (std::string(c.mode) == "replaced") {
      // A byte-identical file renamed over the running one: its names would
      // even be right, but nothing can tell them from those of another file.
      binary = CopyTo(kProbe, dir.path() + "/probe");
      args.push_back(CopyTo(kProbe, dir.path() + "/spare"));
    }
    std::vector<std::string> env = {"TREL_symbolize_symtab"};
    if (c.symtab)
      env.push_back(kSymtab);
    const ChildResult child = RunProgram(binary, args, env);
    ASSERT_TRUE(child.Exited() && child.ExitCode() == 0) << child.status << "\n" << child.err;
    EXPECT_EQ(0, NumberAfter(child.out, "heap calls ")) << child.out;
    const std::string report_or_trace = std::string(c.mode) == "report" ? child.err : child.out;
    const std::string frame = ProbeFrame(report_or_trace, c.mode);
    const std::regex line("    @ {1,16}0x[0-9a-f]{1,16}(.*)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(frame, m, line)) << report_or_trace;
    EXPECT_EQ(c.expected, m[1].str()) << report_or_trace;
    if (c.symtab && c.binary == kProbe && std::string(c.mode) == "trace") {
      // main is no dynamic symbol either; the C library's are.
      EXPECT_THAT(child.out, testing::ContainsRegex("\n    @ +0x[0-9a-f]+  main\n"));
      EXPECT_THAT(child.out, HasSubstr("  __libc_start_main\n"));
    }
  }
}

TEST(ElfSymbolsTest, RealCrashReportNamesTheStaticFunction) {
  const ChildResult child = RunProgram(kProbe, {"probe", "crash"}, {kSymtab});
  EXPECT_TRUE(child.Signaled() && child.Signal() == SIGSEGV) << child.status;
  EXPECT_THAT(child.err, HasSubstr("*** SIGSEGV (@0x10) received by PID "));
  EXPECT_THAT(child.err, testing::ContainsRegex("\n    @ +0x[0-9a-f]+ \\(anonymous namespace\\)::"
                                                "ProbeFaultingFrame\\(\\)\n"));
}

} // namespace
