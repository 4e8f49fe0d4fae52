// Demangle on every C++ symbol of real shared libraries that nobody here
// wrote, checked against the system's own full demangler.
#include "talvik/demangle.h"

#include <cxxabi.h>
#include <glob.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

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
