// Per-module verbose logging: the site test behind VLOG and VLOG_IS_ON.
//
// Each statement site keeps one static pointer to the verbosity that applies
// to its source file. The first evaluation asks InitVLOG3__ where that level
// lives; afterwards the test is one load and one compare, without a call.
#ifndef TALVIK_VLOG_IS_ON_H_
#define TALVIK_VLOG_IS_ON_H_

#include <string>

#include "talvik/export.h"

namespace fLI {
extern TALVIK_EXPORT int FLAGS_v;
extern TALVIK_EXPORT char FLAGS_nov;
} // namespace fLI
namespace fLS {
extern TALVIK_EXPORT std::string &FLAGS_vmodule;
extern TALVIK_EXPORT char FLAGS_novmodule;
} // namespace fLS
using fLI::FLAGS_v;
using fLS::FLAGS_vmodule;

namespace talvik {

// A site's pointer starts here; 1000 lets every level up to 1000 reach InitVLOG3__.
extern TALVIK_EXPORT int kLogSiteUninitialized;

// Called by a site that has not cached its pointer yet: answers whether a
// statement of `verbose_level` in `fname` is enabled and caches where its
// level lives once the module list has been set up.
TALVIK_EXPORT bool InitVLOG3__(int **site_flag, int *site_default, const char *fname,
                               int verbose_level);

// Sets the verbosity of modules matching `module_pattern` and returns the
// level that applied to the pattern before.
TALVIK_EXPORT int SetVLOGLevel(const char *module_pattern, int log_level);

} // namespace talvik

// Sites read their pointer and level without a lock while InitVLOG3__ and
// SetVLOGLevel write them under one. The pointer load is an acquire (a plain
// load on x86), pairing with InitVLOG3__'s release store: a thread that finds
// a pointer cached by another thread then also sees the entry it points into,
// which another thread may have created. The level itself is read relaxed.
#define TALVIK_VLOG_IS_ON(verboselevel)                                                            \
  __extension__({                                                                                  \
    static int *vlocal__ = &::talvik::kLogSiteUninitialized;                                       \
    int *const talvik_site_level__ = __atomic_load_n(&vlocal__, __ATOMIC_ACQUIRE);                 \
    const int talvik_verbose_level__ = (verboselevel);                                             \
    (__atomic_load_n(talvik_site_level__, __ATOMIC_RELAXED) >= talvik_verbose_level__) &&          \
        (talvik_site_level__ != &::talvik::kLogSiteUninitialized ||                                \
         ::talvik::InitVLOG3__(&vlocal__, &::fLI::FLAGS_v, __FILE__, talvik_verbose_level__));     \
  })

// The short name; TALVIK_NO_SHORT_MACROS leaves it out (see logging.h).
#ifndef TALVIK_NO_SHORT_MACROS
#define VLOG_IS_ON(verboselevel) TALVIK_VLOG_IS_ON(verboselevel)
#endif

#endif // TALVIK_VLOG_IS_ON_H_
