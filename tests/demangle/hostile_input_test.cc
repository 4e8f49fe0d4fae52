// Demangle on hostile and truncated names. Every input and output buffer is
// an exactly sized heap block, so that AddressSanitizer builds catch any
// access outside either.
#include "talvik/demangle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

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
