// Exact results of Demangle for the cases that pin down its grammar and its
// output rules, one table row each.
#include "talvik/demangle.h"

#include <gtest/gtest.h>

#include <cstring>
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
