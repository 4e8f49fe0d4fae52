// The symbolizer: buffer-size rules, demangling in place, and addresses that
// have no name.
#include <dlfcn.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "talvik/stacktrace.h"
#include "talvik/symbolize.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

// Functions of this test program under chosen symbol names. The dynamic
// symbol table holds them only when the program exports its symbols;
// distinct bodies keep the compiler from folding them into one.
volatile int g_crafted_calls;
#define CRAFTED_FUNCTION(fn, symbol, n)                                                            \
  extern "C" __attribute__((noinline, used)) void fn() __asm__(symbol);                            \
  extern "C" void fn() { g_crafted_calls = n; }

CRAFTED_FUNCTION(CraftedFooBar, "_ZN3Foo3barEv", 1)
CRAFTED_FUNCTION(CraftedFooCtor, "_ZN3FooC1Ev", 2)
CRAFTED_FUNCTION(CraftedPlainC, "talvik_test_plain_c_function", 3)
CRAFTED_FUNCTION(CraftedCold, "_ZN3Foo3barEv.cold", 4)
CRAFTED_FUNCTION(CraftedEmptyForm, "_Z0", 5)
// 26 nested names of 9 letters: 265 characters mangled, 286 demangled.
#define NINE "9abcdefghi"
#define TWENTY_SIX                                                                                 \
  NINE NINE NINE NINE NINE NINE NINE NINE NINE NINE NINE NINE NINE NINE NINE NINE NINE NINE NINE   \
      NINE NINE NINE NINE NINE NINE NINE
CRAFTED_FUNCTION(CraftedLong, "_ZN" TWENTY_SIX "Ev", 6)

namespace {

using talvik::Symbolize;
using testing::KilledBySignal;

// The address just inside a function, as a trace passes it (return address
// minus one lies inside the call).
void *Inside(void *fn) { return static_cast<char *>(fn) + 1; }

// The library's functions by the names its dynamic symbol table gives them.
// A static library has none: its functions are hidden in the program.
#ifdef TALVIK_STATIC_DEFINE
#define SKIP_WITHOUT_LIBRARY_SYMBOLS()                                                             \
  GTEST_SKIP() << "a static library's functions are hidden in the program: no dynamic symbol "     \
                  "names them"
#else
#define SKIP_WITHOUT_LIBRARY_SYMBOLS()                                                             \
  do {                                                                                             \
  } while (false)
#endif

void *LibrarySymbol(const char *name) {
  void *address = dlsym(RTLD_DEFAULT, name);
  EXPECT_NE(nullptr, address) << name;
  return address;
}

struct SizeCase {
  const char *symbol; // a function of libtalvik
  int size;
  const char *expected; // null: false and the buffer untouched
};

const SizeCase kLibraryCases[] = {
    // 31 characters mangled, 23 demangled.
    {"_ZN6talvik13GetStackTraceEPPvii", 1024, "talvik::GetStackTrace()"},
    {"_ZN6talvik13GetStackTraceEPPvii", 32, "talvik::GetStackTrace()"},
    {"_ZN6talvik13GetStackTraceEPPvii", 31, nullptr},
    // The demangled form would fit, but a name is never cut to get there.
    {"_ZN6talvik13GetStackTraceEPPvii", 24, nullptr},
    {"_ZN6talvik13GetStackTraceEPPvii", 0, nullptr},
    // 22 characters mangled, 27 demangled: the longer form must fit too.
    {"_ZN6talvik7LogSinkD0Ev", 1024, "talvik::LogSink::~LogSink()"},
    {"_ZN6talvik7LogSinkD0Ev", 28, "talvik::LogSink::~LogSink()"},
    {"_ZN6talvik7LogSinkD0Ev", 27, "_ZN6talvik7LogSinkD0Ev"},
    {"_ZN6talvik7LogSinkD0Ev", 23, "_ZN6talvik7LogSinkD0Ev"},
    {"_ZN6talvik7LogSinkD0Ev", 22, nullptr},
};

// Runs one case into a 1024-byte buffer filled with '#', and checks that
// nothing is written at or beyond `size`, nor anything at all on false.
void CheckCase(void *pc, int size, const char *expected, const std::string &what) {
  SCOPED_TRACE(what + " size " + std::to_string(size));
  char buf[1024];
  memset(buf, '#', sizeof(buf));
  const bool ok = Symbolize(pc, buf, size);
  if (expected == nullptr) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::string(sizeof(buf), '#'), std::string(buf, sizeof(buf)));
    return;
  }
  ASSERT_TRUE(ok);
  EXPECT_STREQ(expected, buf);
  EXPECT_EQ(std::string(sizeof(buf) - size, '#'), std::string(buf + size, sizeof(buf) - size));
}

TEST(SymbolizeTest, BufferSizeCasesOnLibraryFunctions) {
  SKIP_WITHOUT_LIBRARY_SYMBOLS();
  for (const SizeCase &c : kLibraryCases) {
    CheckCase(Inside(LibrarySymbol(c.symbol)), c.size, c.expected, c.symbol);
  }
}

TEST(SymbolizeTest, CFunctionNameComesBackAsTheLookupGivesIt) {
  void *pc = Inside(LibrarySymbol("getpid"));
  Dl_info info;
  ASSERT_NE(0, dladdr(pc, &info));
  ASSERT_NE(nullptr, info.dli_sname);
  ASSERT_NE(0, strncmp(info.dli_sname, "_Z", 2));
  CheckCase(pc, 1024, info.dli_sname, "getpid");
}

bool ProgramExportsItsSymbols() {
  Dl_info info;
  return dladdr(Inside(reinterpret_cast<void *>(&CraftedFooBar)), &info) != 0 &&
         info.dli_sname != nullptr;
}

struct CraftedCase {
  void (*fn)();
  int size;
  const char *expected;
};

const CraftedCase kCraftedCases[] = {
    {CraftedFooBar, 1024, "Foo::bar()"},
    {CraftedFooBar, 14, "Foo::bar()"},
    {CraftedFooBar, 13, nullptr},
    {CraftedFooCtor, 12, "Foo::Foo()"},
    {CraftedFooCtor, 10, nullptr},
    {CraftedPlainC, 1024, "talvik_test_plain_c_function"},
    // Names the demangler rejects, or whose form is too long for its 256
    // bytes, come back as they are.
    {CraftedCold, 1024, "_ZN3Foo3barEv.cold"},
    {CraftedLong, 1024, "_ZN" TWENTY_SIX "Ev"},
    // An empty demangled form names nothing: the mangled name stays.
    {CraftedEmptyForm, 1024, "_Z0"},
};

TEST(SymbolizeTest, BufferSizeAndDemanglingCasesOnChosenNames) {
  if (!ProgramExportsItsSymbols()) {
    GTEST_SKIP() << "the test program does not export its symbols (link it with -rdynamic)";
  }
  for (const CraftedCase &c : kCraftedCases) {
    CheckCase(Inside(reinterpret_cast<void *>(c.fn)), c.size, c.expected,
              c.expected ? c.expected : "(false)");
  }
}

// Internal linkage: never in the dynamic symbol table.
__attribute__((noinline)) void FunctionWithoutDynamicSymbol() { g_crafted_calls = 7; }

TEST(SymbolizeTest, AddressesWithoutANameGiveFalse) {
  const long page_size = sysconf(_SC_PAGESIZE);
  void *jit_page = mmap(nullptr, page_size, PROT_READ | PROT_WRITE | PROT_EXEC,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, jit_page);
  CheckCase(Inside(reinterpret_cast<void *>(&FunctionWithoutDynamicSymbol)), 1024, nullptr,
            "static function");
  CheckCase(Inside(jit_page), 1024, nullptr, "anonymous page");
  CheckCase(reinterpret_cast<void *>(~uintptr_t{0}), 1024, nullptr, "all-ones address");
  CheckCase(nullptr, 1024, nullptr, "null");
  munmap(jit_page, page_size);
}

int g_callback_calls = 0;
int CountingSymbolizeCallback(int, void *, char *, unsigned long, unsigned long long) {
  return ++g_callback_calls;
}
int CountingOpenObjectFileCallback(unsigned long long, unsigned long long &, unsigned long long &,
                                   char *, int) {
  return ++g_callback_calls;
}

TEST(SymbolizeTest, InstalledCallbacksChangeNothing) {
  SKIP_WITHOUT_LIBRARY_SYMBOLS();
  talvik::InstallSymbolizeCallback(CountingSymbolizeCallback);
  talvik::InstallSymbolizeOpenObjectFileCallback(CountingOpenObjectFileCallback);
  for (const SizeCase &c : kLibraryCases) {
    CheckCase(Inside(LibrarySymbol(c.symbol)), c.size, c.expected, c.symbol);
  }
  CheckCase(Inside(reinterpret_cast<void *>(&FunctionWithoutDynamicSymbol)), 1024, nullptr,
            "static function");
  EXPECT_EQ(0, g_callback_calls);
  talvik::InstallSymbolizeCallback(nullptr);
  talvik::InstallSymbolizeOpenObjectFileCallback(nullptr);
}

TEST(SymbolizeDeathTest, NegativeSizeAbortsSilently) {
  char buf[16];
#ifdef TALVIK_STATIC_DEFINE
  void *pc = Inside(reinterpret_cast<void *>(&talvik::GetStackTrace));
#else
  void *pc = Inside(LibrarySymbol("_ZN6talvik13GetStackTraceEPPvii"));
#endif
  EXPECT_EXIT(Symbolize(pc, buf, -1), KilledBySignal(SIGABRT), testing::IsEmpty());
}

} // namespace
