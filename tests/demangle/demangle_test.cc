// Exact results of Demangle for the cases that pin down its grammar and its
// output rules, one table row each.
#include "talvik/demangle.h"

#include <cxxabi.h>
#include <glob.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct DemangleCase {
  const char *mangled;
  int size;
  bool ok;
  const char *text; // expected text when ok, ignored when not
};

void PrintTo(const DemangleCase &c, std::ostream *os) {
  *os << '"' << c.mangled << "\" size " << c.size;
}

const DemangleCase kCases[] = {
    // Driver, suffixes, buffer sizes.
    {"_Z3foov", 256, true, "foo()"},
    {"_Z3foo", 256, true, "foo"},
    {"_ZN3Foo3BarE", 256, true, "Foo::Bar"},
    {"foo", 256, false, ""},
    {"_Z", 256, false, ""},
    {"__Z3foov", 256, false, ""},
    {"_Z3foov.constprop.0", 256, true, "foo()"},
    {"_Z3foov.part.1.constprop.2", 256, true, "foo()"},
    {"_Z3foov.cold", 256, false, ""},
    {"_Z3foov.1", 256, false, ""},
    {"_Z3foov.lto_priv.0", 256, false, ""},
    {"_Z3foov@@VERS", 256, true, "foo()@@VERS"},
    {"_Z3foov@", 256, true, "foo()@"},
    {"_Z3foo", 4, true, "foo"},
    {"_Z3foo", 3, false, ""},
    {"_Z3foov", 1, false, ""},
    {"_Z3foov", 0, false, ""},
    {"_ZN3FooC1Ev", 11, true, "Foo::Foo()"},
    {"_ZN3FooC1Ev", 10, false, ""},
    {"_ZN12_GLOBAL__N_13fooEv", 256, true, "(anonymous namespace)::foo()"},
    {"_ZN11_GLOBAL__N_3FooEv", 256, true, "_GLOBAL__N_::Foo()"},
    // An empty form still leaves its NUL, and needs the room for it.
    {"_Z0", 256, true, ""},
    {"_Z0", 1, true, ""},
    {"_Z0", 0, false, ""},
    {"_ZNE", 256, true, ""},
    {"_ZNE", 0, false, ""},
    // The result ends where the matched text ends, not where an abandoned
    // alternative's text did.
    {"_ZZ0Es", 256, true, ""},
    {"_ZN0E", 256, true, ""},
    {"_ZN0E", 0, false, ""},
    // A trailing separator taken back takes back its overflow too: the name
    // fits exactly when its text and NUL do.
    {"_ZN3Foo3BarE", 9, true, "Foo::Bar"},
    {"_ZN3Foo3BarE", 8, false, ""},
    {"_ZTVN3Foo3BarE", 9, true, "Foo::Bar"},
    {"_ZGVZN3Foo3barEvE1x", 14, true, "Foo::bar()::x"},
    {"_ZGVZN3Foo3barEvE1x", 13, false, ""},
    {"_Z3fooB5cxx11v", 256, true, "foo()"},
    {"_Z3fooBv", 256, false, ""},

    // Constructors and destructors.
    {"_ZN3FooC1Ev", 256, true, "Foo::Foo()"},
    {"_ZN3FooD2Ev", 256, true, "Foo::~Foo()"},
    {"_ZN1AC2ERKS_", 256, true, "A::A()"},
    {"_ZNSsC1Ev", 256, true, "std::string::string()"},
    {"_ZNSaIcED1Ev", 256, true, "std::allocator<>::~allocator()"},
    {"_ZN1TIiEC1Ev", 256, true, "T<>::T()"},
    {"_ZN1A1BB3tagC1Ev", 256, true, "A::B::B()"},
    {"_ZNS_C1Ev", 256, true, "?::()"},
    {"_ZN12_GLOBAL__N_13FooC1Ev", 256, true, "(anonymous namespace)::Foo::Foo()"},
    {"_ZN12_GLOBAL__N_1C1Ev", 256, true, "(anonymous namespace)::()"},
    {"_ZN1AC4Ev", 256, false, ""},
    {"_ZN1AD3Ev", 256, false, ""},

    // Operators, conversions, qualifiers of nested names.
    {"_ZN3FoocviEv", 256, true, "Foo::operator int()"},
    {"_ZN1AcvPKcEv", 256, true, "A::operator char()"},
    {"_ZN3FoocvN3Bar3BazEEv", 256, true, "Foo::operator Bar::Baz()"},
    {"_ZN1AcvT_Ev", 256, true, "A::operator ?()"},
    {"_ZNVK3Foo3barEv", 256, true, "Foo::bar()"},
    {"_ZNrVK3Foo3barEv", 256, true, "Foo::bar()"},
    {"_ZNKV3Foo3barEv", 256, false, ""},
    {"_ZnwmPv", 256, true, "operator new()"},
    {"_ZN1AnaEm", 256, true, "A::operator new[]()"},
    {"_ZdlPv", 256, true, "operator delete()"},
    {"_ZN1AstEv", 256, true, "A::operator sizeof()"},
    {"_ZN1AplERKS_", 256, true, "A::operator+()"},
    {"_ZN1AaSERKS_", 256, true, "A::operator=()"},
    {"_ZN1AixEi", 256, true, "A::operator[]()"},
    {"_ZN1AclEv", 256, true, "A::operator()()"},
    {"_ZN1ApmEv", 256, true, "A::operator->*()"},
    {"_ZlsIiEvv", 256, true, "operator<< <>()"},
    {"_ZN3FoolsIiEEvv", 256, true, "Foo::operator<< <>()"},
    {"_Zv13foov", 256, true, "foo()"},

    // Scopes, substitutions, template arguments, ABI tags.
    {"_ZSt4cout", 256, true, "std::cout"},
    {"_ZNSt3__14coutE", 256, true, "std::__1::cout"},
    {"_ZNSt9exceptionD0Ev", 256, true, "std::exception::~exception()"},
    {"_ZNSt6vectorIiSaIiEE9push_backERKi", 256, true, "std::vector<>::push_back()"},
    {"_ZN1A1BIiE1CIcE1fEv", 256, true, "A::B<>::C<>::f()"},
    {"_ZNK3Foo3barIiEEvT_", 256, true, "Foo::bar<>()"},
    {"_Z3maxIiET_S0_S0_", 256, true, "max<>()"},
    {"_ZNS0_3fooEv", 256, true, "?::foo()"},
    {"_ZL3foov", 256, true, "foo()"},
    {"_ZN3Foo3barB5cxx11Ev", 256, true, "Foo::bar()"},
    {"_Z3fooB5cxx11Bv", 256, true, "foo()"},
    {"_ZSa", 256, false, ""},
    {"_ZSaIcE", 256, true, "std::allocator<>"},
    {"_ZNSaE", 256, true, "std::allocator"},
    {"_ZNEv", 256, true, "()"},

    // Local names.
    {"_ZZ4mainE3foo", 256, true, "main::foo"},
    {"_ZZ4mainvE3foo", 256, true, "main()::foo"},
    {"_ZZN3Foo3barEvE1x", 256, true, "Foo::bar()::x"},
    {"_ZZ4mainE1x_0", 256, true, "main::x"},
    {"_ZZ4mainEs", 256, true, "main"},
    {"_ZZ4mainEs_1", 256, true, "main"},

    // Special names.
    {"_ZTV3Foo", 256, true, "Foo"},
    {"_ZTI3Foo", 256, true, "Foo"},
    {"_ZTS3Foo", 256, true, "Foo"},
    {"_ZTVN1A1BIiEE", 256, true, "A::B<>"},
    {"_ZTSSt9exception", 256, true, "std::exception"},
    {"_ZGVZ4mainE1x", 256, true, "main::x"},
    {"_ZGR1x", 256, true, "x"},
    {"_ZGA3foo", 256, true, "foo"},
    {"_ZTCN1A1BE0_1C", 256, true, "A::B"},
    {"_ZThn8_N3Foo3barEv", 256, true, "Foo::bar()"},
    {"_ZTv0_n24_N3Foo3barEv", 256, true, "Foo::bar()"},
    {"_ZTch0_h0_N3Foo3barEv", 256, true, "Foo::bar()"},
    {"_ZThh8_3foov", 256, true, "foo()"},

    // Parameter types.
    {"_Z1fPKc", 256, true, "f()"},
    {"_Z1fPFvvE", 256, true, "f()"},
    {"_Z1fz", 256, true, "f()"},
    {"_Z1fIiEvT_", 256, true, "f<>()"},
    {"_Z1fDn", 256, false, ""},

    // Types as printed by type information names.
    {"_ZTIi", 256, true, "int"},
    {"_ZTIy", 256, true, "unsigned long long"},
    {"_ZTIn", 256, true, "__int128"},
    {"_ZTIz", 256, true, "ellipsis"},
    {"_ZTIPKc", 256, true, "char"},
    {"_ZTIKi", 256, true, "int"},
    {"_ZTIrVKi", 256, true, "int"},
    {"_ZTIKVi", 256, true, "int"},
    {"_ZTIOi", 256, true, "int"},
    {"_ZTICd", 256, true, "double"},
    {"_ZTIGd", 256, true, "double"},
    {"_ZTIDpi", 256, true, "int"},
    {"_ZTIU3fooi", 256, true, "fooint"},
    {"_ZTIu3foo", 256, true, "foo"},
    {"_ZTIu3fooi", 256, false, ""},
    {"_ZTIFivE", 256, true, "()"},
    {"_ZTIPFivE", 256, true, "()"},
    {"_ZTIFvvE", 256, true, "()"},
    {"_ZTIFYvvE", 256, true, "()"},
    {"_ZTIM1AFivE", 256, true, "A()"},
    {"_ZTIM1AKFvvE", 256, true, "A()"},
    {"_ZTIA10_i", 256, true, "int"},
    {"_ZTIRA10_i", 256, true, "int"},
    {"_ZTIA_i", 256, true, "int"},
    {"_ZTIAT__i", 256, true, "?int"},
    {"_ZTIT_", 256, true, "?"},
    {"_ZTIT_IiE", 256, true, "?<>"},
    {"_ZTIS_IiE", 256, true, "?<>"},
    {"_ZTIS0_", 256, true, "?"},
    {"_ZTISaIcE", 256, true, "std::allocator<>"},

    // Template arguments and expressions.
    {"_Z1fIJiiEEvv", 256, true, "f<>()"},
    {"_Z1fIJEEvv", 256, true, "f<>()"},
    {"_Z1fILi3EEvv", 256, true, "f<>()"},
    {"_Z1fIXplT_Li1EEEvv", 256, true, "f<>()"},
    {"_Z1fLi1E", 256, false, ""},
    {"_ZTIDtT_E", 256, true, "?"},
    {"_ZTIDTT_E", 256, true, "?"},
    {"_ZTIDtplT_T_E", 256, true, "operator+??"},
    {"_ZTIDtszT_E", 256, true, "operator sizeof?"},
    {"_ZTIDtstiE", 256, true, "int"},
    {"_ZTIDtsr1A1bE", 256, true, "Ab"},
    {"_ZTIDtsr1A1bIiEE", 256, true, "Ab<>"},
    {"_ZTIDtLi1EE", 256, true, "int"},
    {"_ZTIDtLd3ff0000EE", 256, true, "double"},
    {"_ZTIDtL_Z3foovEE", 256, true, "foo()"},
    {"_ZTIDtLZ3foovEE", 256, true, "foo()"},
};

class DemangleTableTest : public testing::TestWithParam<DemangleCase> {};

TEST_P(DemangleTableTest, GivesExactResult) {
  const DemangleCase &c = GetParam();
  // Guard bytes after the given size catch writes beyond it.
  const char kSentinel = '\x7f';
  const size_t kGuard = 8;
  const size_t size = c.size > 0 ? static_cast<size_t>(c.size) : 0;
  std::vector<char> buffer(size + kGuard, kSentinel);

  EXPECT_EQ(c.ok, talvik::Demangle(c.mangled, buffer.data(), c.size));

  for (size_t i = size; i < buffer.size(); ++i) {
    ASSERT_EQ(kSentinel, buffer[i]) << "byte " << i << " written beyond the size";
  }
  if (!c.ok) {
    return;
  }
  ASSERT_NE(nullptr, std::memchr(buffer.data(), '\0', size)) << "no NUL within the size";
  EXPECT_EQ(std::string(c.text), std::string(buffer.data()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DemangleTableTest, testing::ValuesIn(kCases));

} // namespace

// Demangle on hostile and truncated names. Every input and output buffer is
// an exactly sized heap block, so that AddressSanitizer builds catch any
// access outside either.
namespace {

const char kSentinel = '\x7f';

struct Outcome {
  bool ok;
  bool has_nul;     // a NUL lies within the buffer
  std::string text; // the buffer's string when has_nul
};

Outcome DemangleExact(const std::string &mangled, int out_size) {
  std::unique_ptr<char[]> in(new char[mangled.size() + 1]);
  std::memcpy(in.get(), mangled.c_str(), mangled.size() + 1);
  const size_t size = out_size > 0 ? static_cast<size_t>(out_size) : 0;
  std::unique_ptr<char[]> out(new char[size]);
  std::memset(out.get(), kSentinel, size);

  Outcome outcome;
  outcome.ok = talvik::Demangle(in.get(), out.get(), out_size);
  const void *nul = std::memchr(out.get(), '\0', size);
  outcome.has_nul = nul != nullptr;
  if (outcome.has_nul) {
    outcome.text = out.get();
  }
  return outcome;
}

// What the interface promises across buffer sizes: the parse does not depend
// on the size, so a name succeeds exactly at the sizes that hold its text and
// NUL (none for a size of 0 or less), always with the same text.
void ExpectConsistentAcrossSizes(const std::string &mangled) {
  SCOPED_TRACE("name \"" + mangled + "\"");
  EXPECT_FALSE(DemangleExact(mangled, 0).ok);
  EXPECT_FALSE(DemangleExact(mangled, -1).ok);
  EXPECT_FALSE(DemangleExact(mangled, INT_MIN).ok);
  const Outcome at_large = DemangleExact(mangled, 4096);
  if (at_large.ok) {
    ASSERT_TRUE(at_large.has_nul);
  }
  const size_t needed = at_large.text.size() + 1;
  for (int size = 1; size <= 4096; size = size < 20 ? size + 1 : size * 4) {
    for (const int near : {size, static_cast<int>(needed) - 1, static_cast<int>(needed)}) {
      if (near < 1) {
        continue;
      }
      const Outcome outcome = DemangleExact(mangled, near);
      EXPECT_EQ(at_large.ok && needed <= static_cast<size_t>(near), outcome.ok) << "size " << near;
      if (outcome.ok) {
        ASSERT_TRUE(outcome.has_nul) << "size " << near;
        EXPECT_EQ(at_large.text, outcome.text) << "size " << near;
      }
    }
  }
}

// Real names from the system's C++ libraries, and names of the edge-case
// table that reach the rarer rules; every prefix of each is tried.
const char *const kRealNames[] = {
    "_ZNSt6vectorIiSaIiEE9push_backERKi",
    "_ZNKSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE12find_last_ofERKS4_m@@GLIBCXX_3.4.21",
    "_ZGVNSt7__cxx118time_getIcSt19istreambuf_iteratorIcSt11char_traitsIcEEE2idE@@GLIBCXX_3.4.21",
    "_ZNSt10filesystem15last_write_timeERKNS_4pathENSt6chrono10time_pointINS_12__file_"
    "clockENS3_8durationIlSt5ratioILl1ELl1000000000EEEEEE@@GLIBCXX_3.4.26",
    "_Z24createDebugifyModulePass12DebugifyModeN4llvm9StringRefEPNS0_9MapVectorIS1_16DebugInfo"
    "PerPassNS0_8DenseMapIS1_jNS0_12DenseMapInfoIS1_vEENS0_6detail12DenseMapPairIS1_jEEEESt6vec"
    "torISt4pairIS1_S3_ESaISD_EEEE@@LLVM_14",
    "_ZZN3Foo3barEvE1x",
    "_ZN12_GLOBAL__N_13FooC1Ev",
    "_ZTIDtLd3ff0000EE",
    "_ZTCN1A1BE0_1C",
    "_ZThn8_N3Foo3barEv",
    "_Z3foov.part.1.constprop.2",
    "_ZN3FoocvN3Bar3BazEEv",
    "_ZTIDtsr1A1bIiEE",
};

TEST(DemangleHostileTest, EveryPrefixOfRealNamesStaysInBounds) {
  for (const char *name : kRealNames) {
    const std::string full(name);
    ASSERT_TRUE(DemangleExact(full, 256).ok) << full;
    for (size_t length = 0; length <= full.size(); ++length) {
      ExpectConsistentAcrossSizes(full.substr(0, length));
    }
  }
}

TEST(DemangleHostileTest, HugeAndNegativeLengthsFail) {
  const char *const kNames[] = {
      "_Z999999999999a",        "_Zn5abc",       "_Z2147483648x",
      "_Z2147483647x",
      "_Z4294967299abc", // would alias "3abc" if the length wrapped
      "_ZN3foo99999999999barE", "_ZN3foon3barE", "_ZTI99999999999999999999u",
      "_ZTIu2147483648a",
  };
  for (const char *name : kNames) {
    for (int size : {256, 16, 1, 0, -1, INT_MIN}) {
      EXPECT_FALSE(DemangleExact(name, size).ok) << name << " size " << size;
    }
    ExpectConsistentAcrossSizes(name);
  }
  // Long digit runs stay fine where the value is not a length.
  const Outcome literal = DemangleExact("_Z1fILi99999999999999999999EEvv", 256);
  EXPECT_TRUE(literal.ok);
  EXPECT_EQ("f<>()", literal.text);
}

// A constructor name copies the last name printed; when that name overflowed
// the buffer and a separator was taken back, the copy must not follow it
// past the buffer's end.
TEST(DemangleHostileTest, ConstructorAfterOverflowStaysInBounds) {
  for (const char *name :
       {"_ZTIDtsrN2ab3abcEC1E", "_ZTIDtsrN2ab3abcED1E", "_ZTIDtsrN1a5abcdeEC2E"}) {
    ExpectConsistentAcrossSizes(name);
    EXPECT_FALSE(DemangleExact(name, 3).ok) << name;
  }
  const Outcome outcome = DemangleExact("_ZTIDtsrN2ab3abcEC1E", 256);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ("ab::abcabc", outcome.text);
}

std::string Repeat(const std::string &piece, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) {
    result += piece;
  }
  return result;
}

// Local names nested `depth` levels deep: "main::x::x...".
std::string NestedLocalName(int depth, bool as_function) {
  std::string encoding = as_function ? "4mainv" : "4main";
  for (int i = 0; i < depth; ++i) {
    encoding = "Z" + encoding + (as_function ? "E1xv" : "E1x");
  }
  return "_Z" + encoding;
}

TEST(DemangleHostileTest, OrdinaryNestingKeepsItsResult) {
  Outcome outcome = DemangleExact("_ZTI" + Repeat("P", 50) + "i", 256);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ("int", outcome.text);

  outcome = DemangleExact(NestedLocalName(3, false), 256);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ("main::x::x::x", outcome.text);

  outcome = DemangleExact(NestedLocalName(20, false), 256);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ("main" + Repeat("::x", 20), outcome.text);

  outcome = DemangleExact(NestedLocalName(3, true), 256);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ("main()::x()::x()::x()", outcome.text);

  // String literals in string literals: each level parses its encoding
  // twice while printing, so the work doubles per level; six are fine.
  outcome = DemangleExact("_Z" + Repeat("Z", 6) + "4main" + Repeat("Es", 6), 256);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ("main", outcome.text);

  outcome = DemangleExact("_Z1fI" + Repeat("N1aI", 10) + "i" + Repeat("EE", 10) + "Evv", 256);
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ("f<>()", outcome.text);
}

TEST(DemangleHostileTest, DeepOrExponentialNamesFailQuickly) {
  const std::string kNames[] = {
      "_ZTI" + Repeat("P", 10000) + "i",
      "_Z1f" + Repeat("P", 10000) + "i",
      "_ZTI" + Repeat("K", 10000) + "i",
      "_ZTI" + Repeat("PFv", 3000) + Repeat("E", 3000),
      "_Z1fI" + Repeat("N1aI", 3000) + "i" + Repeat("EE", 3000) + "Evv",
      "_ZTI" + Repeat("A_", 10000) + "i",
      NestedLocalName(1000, false),
      NestedLocalName(1000, true),
      "_Z" + Repeat("Z", 40) + "4main" + Repeat("Es", 40),
      "_ZTIDt" + Repeat("pl", 40) + Repeat("T_", 41) + "E",
      "_Z1fIX" + Repeat("ng", 5000) + "T_EEvv",
      "_ZN" + Repeat("1a", 100000) + "E",
  };
  for (const std::string &name : kNames) {
    for (int size : {256, 1, 0}) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(DemangleExact(name, size).ok) << name.substr(0, 40) << "... size " << size;
      const auto elapsed = std::chrono::steady_clock::now() - start;
      EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1000)
          << name.substr(0, 40) << "... size " << size;
    }
  }
}

} // namespace

// Demangle on every C++ symbol of real shared libraries that nobody here
// wrote, checked against the system's own full demangler.
namespace {

// The first match of each pattern that exists; libstdc++ comes first.
const char *const kLibraryPatterns[] = {
    "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
    "/usr/lib/x86_64-linux-gnu/libLLVM-[0-9]*.so.1",
    "/usr/lib/x86_64-linux-gnu/libclang-cpp.so.[0-9]*",
    "/usr/lib/x86_64-linux-gnu/libprotobuf.so.[0-9]*",
    "/usr/lib/x86_64-linux-gnu/libgrpc++.so.[0-9]*",
    "/usr/lib/x86_64-linux-gnu/libicuuc.so.[0-9]*",
    "/usr/lib/x86_64-linux-gnu/libboost_regex.so.[0-9]*",
    "/usr/lib/x86_64-linux-gnu/libbenchmark.so.[0-9]*",
    "/usr/lib/x86_64-linux-gnu/libspdlog.so.[0-9]*",
};

std::vector<std::string> FindLibraries() {
  std::vector<std::string> libraries;
  for (const char *pattern : kLibraryPatterns) {
    glob_t matches;
    if (glob(pattern, 0, nullptr, &matches) == 0 && matches.gl_pathc > 0) {
      libraries.push_back(matches.gl_pathv[0]);
    }
    globfree(&matches);
  }
  return libraries;
}

bool NmAvailable() { return std::system("nm --version >/dev/null 2>&1") == 0; }

// The "_Z" names that `nm -D --defined-only` lists, version suffix included.
std::vector<std::string> MangledNames(const std::string &library) {
  std::vector<std::string> names;
  const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return names;
  }
  std::string line;
  for (int c = std::fgetc(pipe);; c = std::fgetc(pipe)) {
    if (c == EOF || c == '\n') {
      const size_t last_field = line.find_last_of(' ');
      const std::string name = last_field == std::string::npos ? line : line.substr(last_field + 1);
      if (name.compare(0, 2, "_Z") == 0) {
        names.push_back(name);
      }
      line.clear();
      if (c == EOF) {
        break;
      }
    } else {
      line += static_cast<char>(c);
    }
  }
  pclose(pipe);
  return names;
}

std::string FullDemangling(const std::string &mangled) {
  int status = 0;
  char *full = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (full == nullptr) {
    return "";
  }
  std::string result(full);
  std::free(full);
  return result;
}

std::string LeadingPart(const std::string &text) {
  return text.substr(0, text.find_first_of("(<"));
}

bool Contains(const std::string &text, const char *part) {
  return text.find(part) != std::string::npos;
}

// The reduced form keeps the scope chain of the full form up to the first
// '(' or '<'. Skipped, since the two forms differ there by design: template
// functions (the full form starts with the return type), names whose leading
// part holds a space, a '[' or a '{' (special names, conversions, ABI tags,
// lambdas), back-references printed "?", anonymous namespaces and the
// standard abbreviations that the full form expands.
bool ComparableLeadingParts(const std::string &reduced, const std::string &full) {
  if (full.empty() || Contains(reduced, "<>(") || Contains(reduced, "?") ||
      Contains(full, "(anonymous namespace)")) {
    return false;
  }
  for (const char *abbreviation :
       {"std::string", "std::istream", "std::ostream", "std::iostream"}) {
    if (Contains(reduced, abbreviation)) {
      return false;
    }
  }
  return LeadingPart(full).find_first_of(" [{") == std::string::npos;
}

TEST(DemangleOracleTest, AcceptsRealSymbolsConsistentlyWithTheFullDemangler) {
  if (!NmAvailable()) {
    GTEST_SKIP() << "nm is not installed";
  }
  const std::vector<std::string> libraries = FindLibraries();
  if (libraries.empty() || libraries[0].find("libstdc++") == std::string::npos) {
    GTEST_SKIP() << "libstdc++.so.6 not found where expected";
  }

  size_t all_names = 0, all_accepted = 0, all_compared = 0;
  for (const std::string &library : libraries) {
    const std::vector<std::string> names = MangledNames(library);
    size_t accepted = 0, compared = 0, mismatched = 0;
    for (const std::string &name : names) {
      char buffer[256];
      if (!talvik::Demangle(name.c_str(), buffer, sizeof(buffer))) {
        continue;
      }
      ++accepted;
      ASSERT_NE(nullptr, std::memchr(buffer, '\0', sizeof(buffer))) << name;
      // The full demangler knows no symbol versions; both sides drop them.
      const size_t at = name.find('@');
      std::string reduced(buffer);
      if (at != std::string::npos) {
        reduced = reduced.substr(0, reduced.find('@'));
      }
      const std::string full = FullDemangling(name.substr(0, at));
      if (!ComparableLeadingParts(reduced, full)) {
        continue;
      }
      ++compared;
      if (LeadingPart(reduced) != LeadingPart(full)) {
        ++mismatched;
        ADD_FAILURE() << name << "\n  gives " << reduced << "\n  full  " << full;
      }
    }
    std::cout << library << ": " << names.size() << " names, " << accepted << " accepted, "
              << compared << " compared, " << mismatched << " mismatched\n";
    EXPECT_FALSE(names.empty()) << library;
    // Unknown codes (the 'D' types, lambdas, transaction clones) are
    // rejected by design; everything else is expected to go through.
    EXPECT_GE(accepted * 100, names.size() * 85) << library;
    all_names += names.size();
    all_accepted += accepted;
    all_compared += compared;
  }
  std::cout << "all: " << all_names << " names, " << all_accepted << " accepted, " << all_compared
            << " compared\n";
  EXPECT_GE(all_accepted * 100, all_names * 95);
  EXPECT_GE(all_compared * 2, all_accepted) << "the cross-check covers too few names";
}

} // namespace
