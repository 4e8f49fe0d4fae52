// Frames named from the ELF files' own symbol tables, and frame lines that
// name their module: on a program linked without -rdynamic (symtab_probe.cc)
// and a stripped copy of it, each run as a fresh process with its settings in
// the environment.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "talvik/logging.h"
#include "talvik/symbolize.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using talvik_test::ChildResult;
using talvik_test::RunProgram;
using testing::HasSubstr;

const char kProbe[] = TALVIK_SYMTAB_PROBE;
const char kStripped[] = TALVIK_SYMTAB_PROBE_STRIPPED;
const char kSymtab[] = "TREL_symbolize_symtab=1";
const char kModules[] = "TREL_log_frame_modules=1";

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
    std::vector<std::string> env = {"TREL_symbolize_symtab", "TREL_log_frame_modules"};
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

// Runs a program and gives its standard output; empty when it cannot run.
std::string Output(const std::string &program, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  const ChildResult r = RunProgram(program, argv);
  return r.Exited() && r.ExitCode() == 0 ? r.out : "";
}

bool Executable(const char *path) { return access(path, X_OK) == 0; }

struct ModuleCase {
  const char *mode;
  const char *function;
  const char *separator; // between the address and the symbol
};

const ModuleCase kModuleCases[] = {
    {"trace", "(anonymous namespace)::ProbeTraceFrame()", "  "},
    {"report", "(anonymous namespace)::ProbeReportFrame()", " "},
};

TEST(ElfSymbolsTest, ModuleAndOffsetResolveOfflineWithAddr2line) {
  if (!Executable("/usr/bin/addr2line") || !Executable("/usr/bin/readelf")) {
    GTEST_SKIP() << "addr2line and readelf (binutils) are not installed";
  }
  char probe_path[PATH_MAX];
  ASSERT_NE(nullptr, realpath(kProbe, probe_path));
  const std::string build_id_notes = Output("/usr/bin/readelf", {"-n", probe_path});
  std::smatch id;
  ASSERT_TRUE(std::regex_search(build_id_notes, id, std::regex("Build ID: ([0-9a-f]+)")))
      << "the probe has no build id:\n"
      << build_id_notes;

  for (const ModuleCase &c : kModuleCases) {
    SCOPED_TRACE(c.mode);
    const ChildResult child = RunProgram(kProbe, {"probe", c.mode}, {kSymtab, kModules});
    ASSERT_TRUE(child.Exited() && child.ExitCode() == 0) << child.err;
    const std::string text = std::string(c.mode) == "report" ? child.err : child.out;
    const std::string frame = ProbeFrame(text, c.mode);
    std::smatch m;
    const std::regex line(std::string("    @ {1,16}0x[0-9a-f]{1,16}") + c.separator +
                          "(.+)  \\[(/.+)\\+0x([0-9a-f]+) build-id=([0-9a-f]+)\\]");
    ASSERT_TRUE(std::regex_match(frame, m, line)) << text;
    EXPECT_EQ(c.function, m[1].str());
    EXPECT_EQ(probe_path, m[2].str());
    EXPECT_EQ(id[1].str(), m[4].str());

    // The offset is that of the call, so addr2line gives the calling line.
    const std::vector<std::string> resolved =
        Lines(Output("/usr/bin/addr2line", {"-C", "-f", "-e", m[2].str(), "0x" + m[3].str()}));
    ASSERT_EQ(2u, resolved.size());
    EXPECT_EQ(c.function, resolved[0]);
    const int call_line = NumberAfter(child.out, "call line ");
    EXPECT_THAT(resolved[1],
                testing::ContainsRegex("/symtab_probe\\.cc:" + std::to_string(call_line) +
                                       "( \\(discriminator [0-9]+\\))?$"));
  }
}

TEST(ElfSymbolsTest, EveryFrameLineOfAFileBackedAddressNamesItsModule) {
  const ChildResult child = RunProgram(kProbe, {"probe", "trace"}, {kModules});
  ASSERT_TRUE(child.Exited() && child.ExitCode() == 0) << child.err;
  int frames = 0;
  for (const std::string &line : Lines(child.out)) {
    if (line.rfind("    @ ", 0) != 0)
      continue;
    ++frames;
    // The outermost return address is null: no module.
    if (line.find("(nil)") != std::string::npos)
      continue;
    EXPECT_THAT(line,
                testing::ContainsRegex("  \\[/[^]]+\\+0x[0-9a-f]+( build-id=[0-9a-f]+)?\\]$"));
  }
  EXPECT_GE(frames, 3) << child.out;
}

// Internal linkage: named only from the test program's .symtab.
__attribute__((noinline)) void StaticFunctionOfTheTests() { asm volatile(""); }

// A file mapped from a directory so deep that its /proc/self/maps line is
// longer than the lookup's line buffer, at a low address so that the line
// comes before those of the test program.
class DeeplyNestedMapping {
public:
  explicit DeeplyNestedMapping(const std::string &root) {
    const std::string component(200, 'd');
    int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 24 && dir >= 0; ++level) {
      dirs_.push_back(dir);
      mkdirat(dir, component.c_str(), 0700);
      dir = openat(dir, component.c_str(), O_RDONLY | O_DIRECTORY);
    }
    if (dir < 0)
      return;
    dirs_.push_back(dir);
    const int fd = openat(dir, "mapped", O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ftruncate(fd, 4096) != 0)
      return;
    void *const hint = reinterpret_cast<void *>(0x20000000);
    address_ = mmap(hint, 4096, PROT_READ, MAP_PRIVATE | MAP_FIXED_NOREPLACE, fd, 0);
    close(fd);
    if (address_ != hint) {
      if (address_ != MAP_FAILED)
        munmap(address_, 4096);
      address_ = nullptr;
    }
  }
  ~DeeplyNestedMapping() {
    if (address_ != nullptr)
      munmap(address_, 4096);
    const std::string component(200, 'd');
    if (!dirs_.empty())
      unlinkat(dirs_.back(), "mapped", 0);
    for (size_t i = dirs_.size(); i-- > 0;) {
      if (i + 1 < dirs_.size())
        unlinkat(dirs_[i], component.c_str(), AT_REMOVEDIR);
      close(dirs_[i]);
    }
  }
  void *address() const { return address_; }

private:
  std::vector<int> dirs_;
  void *address_ = nullptr;
};

// The length of the maps line that holds `address`, or 0.
size_t MapsLineLength(const void *address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const uintptr_t start = std::stoull(line, nullptr, 16);
    if (start == reinterpret_cast<uintptr_t>(address))
      return line.size();
  }
  return 0;
}

TEST(ElfSymbolsTest, AMapsLineLongerThanTheBufferHidesNothingAfterIt) {
  talvik_test::ScopedTempDir dir;
  const DeeplyNestedMapping mapping(dir.path());
  if (mapping.address() == nullptr) {
    GTEST_SKIP() << "could not map a file at a fixed low address";
  }
  ASSERT_GT(MapsLineLength(mapping.address()), 4400u);
  const bool saved = FLAGS_symbolize_symtab;
  FLAGS_symbolize_symtab = true;
  char name[1024];
  const bool named =
      talvik::Symbolize(reinterpret_cast<void *>(&StaticFunctionOfTheTests), name, sizeof(name));
  // Inside the mapping with the long line itself: no name, and no harm.
  char untouched[16] = "untouched";
  const bool named_inside =
      talvik::Symbolize(static_cast<char *>(mapping.address()) + 16, untouched, sizeof(untouched));
  FLAGS_symbolize_symtab = saved;
  ASSERT_TRUE(named);
  EXPECT_STREQ("(anonymous namespace)::StaticFunctionOfTheTests()", name);
  EXPECT_FALSE(named_inside);
  EXPECT_STREQ("untouched", untouched);
}

} // namespace
