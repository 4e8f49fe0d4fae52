// Verbose statement sites compiled under chosen source file names: each
// #line below renames the file for the site that follows, so that the module
// name derivation and the pattern matching see real sites of those files.

#include <string.h>

#include "talvik/vlog_is_on.h"

namespace vlog_sites {

struct NamedSite {
  const char *file;
  bool (*eval)(int level);
};

#line 1 "foo.x"
static bool Site0(int level) { return VLOG_IS_ON(level); }
#line 1 "foo.y"
static bool Site1(int level) { return VLOG_IS_ON(level); }
#line 1 "foo-inl.y"
static bool Site2(int level) { return VLOG_IS_ON(level); }
#line 1 "fo.x"
static bool Site3(int level) { return VLOG_IS_ON(level); }
#line 1 "Foo.x"
static bool Site4(int level) { return VLOG_IS_ON(level); }
#line 1 "bar.cc"
static bool Site5(int level) { return VLOG_IS_ON(level); }
#line 1 "bar.y"
static bool Site6(int level) { return VLOG_IS_ON(level); }
#line 1 "a.cc"
static bool Site7(int level) { return VLOG_IS_ON(level); }
#line 1 "b.cc"
static bool Site8(int level) { return VLOG_IS_ON(level); }
#line 1 "big.cc"
static bool Site9(int level) { return VLOG_IS_ON(level); }
#line 1 "src/net/socket.x"
static bool Site10(int level) { return VLOG_IS_ON(level); }
#line 1 "socket-inl.y"
static bool Site11(int level) { return VLOG_IS_ON(level); }
#line 1 "a/b.c.d"
static bool Site12(int level) { return VLOG_IS_ON(level); }
#line 1 "-inl.y"
static bool Site13(int level) { return VLOG_IS_ON(level); }
#line 1 "inl.y"
static bool Site14(int level) { return VLOG_IS_ON(level); }
#line 47 "vlog_named_sites.cc"

static const NamedSite kSites[] = {
    {"foo.x", Site0},
    {"foo.y", Site1},
    {"foo-inl.y", Site2},
    {"fo.x", Site3},
    {"Foo.x", Site4},
    {"bar.cc", Site5},
    {"bar.y", Site6},
    {"a.cc", Site7},
    {"b.cc", Site8},
    {"big.cc", Site9},
    {"src/net/socket.x", Site10},
    {"socket-inl.y", Site11},
    {"a/b.c.d", Site12},
    {"-inl.y", Site13},
    {"inl.y", Site14},
};

// Evaluates the site compiled as `file` at `level`; false in *found when there is none.
bool Evaluate(const char *file, int level, bool *found) {
  for (const NamedSite &site : kSites) {
    if (strcmp(site.file, file) == 0) {
      *found = true;
      return site.eval(level);
    }
  }
  *found = false;
  return false;
}

} // namespace vlog_sites
