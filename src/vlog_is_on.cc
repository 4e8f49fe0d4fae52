// Per-module verbosity: the module list, its parse from FLAGS_vmodule, and
// the first evaluation of each verbose statement site.
//
// The load-time objects of this unit, in the order of their construction:
// FLAGS_v, FLAGS_vmodule, then vmodule_lock. Keep them in this one file.

#include "vmodule.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "talvik/raw_logging.h"
#include "utilities/environment.h"
#include "utilities/mutex.h"
#include "utilities/never_destroyed.h"

namespace {
using talvik::trel_internal_namespace_::IntFromEnv;
using talvik::trel_internal_namespace_::StringFromEnv;
} // namespace

namespace fLI {
TALVIK_EXPORT int FLAGS_v = IntFromEnv("TREL_v", 0);
TALVIK_EXPORT char FLAGS_nov;
} // namespace fLI

namespace fLS {
// Never destroyed: a verbose site may first be evaluated during exit.
static ::trel_internal_namespace_::NeverDestroyed<std::string>
    FLAGS_vmodule_buf(StringFromEnv("TREL_vmodule", ""));
TALVIK_EXPORT std::string &FLAGS_vmodule = FLAGS_vmodule_buf.value;
TALVIK_EXPORT char FLAGS_novmodule;
} // namespace fLS

namespace talvik {

using ::trel_internal_namespace_::Mutex;
using ::trel_internal_namespace_::MutexLock;

TALVIK_EXPORT int kLogSiteUninitialized = 1000;

namespace trel_internal_namespace_ {

// The rules as a table: row[j] says whether the rest of the pattern from
// position p matches the text from position j, filled from the pattern's
// end back to its start. A literal match is tried before a '*' expands, a
// '*' that is not last tries the rest from every position before the text's
// end, and at the text's end only a single final '*' is left to match. The
// answers are those of a walk that recurses at each '*', without its
// exponential cost: patterns like *a*a*a*a*b against long module names take
// time proportional to the pattern's length times the text's.
bool SafeFNMatch_(const char *pattern, size_t patt_len, const char *str, size_t str_len) {
  std::vector<char> next(str_len + 1, 0);
  std::vector<char> row(str_len + 1, 0);
  next[str_len] = 1; // the empty rest of the pattern matches the empty rest of the text
  for (size_t p = patt_len; p-- > 0;) {
    const char c = pattern[p];
    const bool last = p + 1 == patt_len;
    row[str_len] = last && c == '*';
    bool rest_matches_later = false; // the rest after a '*' matches from some k in [j, str_len)
    for (size_t j = str_len; j-- > 0;) {
      rest_matches_later = rest_matches_later || next[j] != 0;
      if (c == str[j] || c == '?')
        row[j] = next[j + 1];
      else if (c == '*')
        row[j] = last || rest_matches_later;
      else
        row[j] = 0;
    }
    row.swap(next);
  }
  return next[0] != 0;
}

} // namespace trel_internal_namespace_

namespace {

// Statement sites point straight at `level`, so an entry is never freed and
// its level is only changed with atomic stores.
struct VModuleInfo {
  std::string pattern;
  int level;
  VModuleInfo *next;
};

Mutex vmodule_lock;
VModuleInfo *vmodule_list = nullptr;
bool inited_vmodule = false;
// Whether the forking thread took vmodule_lock (it may hold it already); per
// thread, as concurrent forks run their handlers at the same time.
thread_local bool vmodule_lock_taken_for_fork = false;

VModuleInfo *NewVModuleInfo(const std::string &pattern, int level) {
  VModuleInfo *info = new VModuleInfo;
  info->pattern = pattern;
  __atomic_store_n(&info->level, level, __ATOMIC_RELAXED);
  info->next = nullptr;
  return info;
}

// Parses FLAGS_vmodule ("pattern=level,...") once; the caller holds vmodule_lock.
void VLOG2Initializer() {
  inited_vmodule = false;
  const char *vmodule = FLAGS_vmodule.c_str();
  VModuleInfo *head = nullptr;
  VModuleInfo *tail = nullptr;
  const char *sep;
  while ((sep = strchr(vmodule, '=')) != nullptr) {
    int module_level;
    if (sscanf(sep, "=%d", &module_level) == 1) {
      VModuleInfo *info =
          NewVModuleInfo(std::string(vmodule, static_cast<size_t>(sep - vmodule)), module_level);
      if (head == nullptr) {
        head = info;
      } else {
        tail->next = info;
      }
      tail = info;
    }
    vmodule = strchr(sep, ',');
    if (vmodule == nullptr)
      break;
    ++vmodule;
  }
  // The setting's entries go in front of any that SetVLOGLevel added before.
  if (head != nullptr) {
    tail->next = vmodule_list;
    vmodule_list = head;
  }
  inited_vmodule = true;
}

// The base name of `fname` up to its first '.', without a trailing "-inl".
void ModuleName(const char *fname, const char **base, size_t *length) {
  const char *start = strrchr(fname, '/');
  start = start != nullptr ? start + 1 : fname;
  const char *dot = strchr(start, '.');
  size_t len = dot != nullptr ? static_cast<size_t>(dot - start) : strlen(start);
  if (len >= 4 && memcmp(start + len - 4, "-inl", 4) == 0)
    len -= 4;
  *base = start;
  *length = len;
}

} // namespace

namespace trel_internal_namespace_ {

void LockVModuleBeforeFork() { vmodule_lock_taken_for_fork = vmodule_lock.LockBeforeFork(); }

// Each clears the flag: a later fork from inside the message path takes
// nothing and must not release what an earlier fork took.
void UnlockVModuleInParent() {
  if (vmodule_lock_taken_for_fork) {
    vmodule_lock_taken_for_fork = false;
    vmodule_lock.Unlock();
  }
}

void RenewVModuleInChild() {
  if (vmodule_lock_taken_for_fork) {
    vmodule_lock_taken_for_fork = false;
    vmodule_lock.RenewInForkedChild();
  }
}

} // namespace trel_internal_namespace_

bool InitVLOG3__(int **site_flag, int *site_default, const char *fname, int verbose_level) {
  MutexLock l(&vmodule_lock);
  const bool read_vmodule_flag = inited_vmodule;
  if (!read_vmodule_flag)
    VLOG2Initializer();

  const int old_errno = errno;

  const char *base;
  size_t base_length;
  ModuleName(fname, &base, &base_length);

  int *site_flag_value = site_default;
  for (VModuleInfo *info = vmodule_list; info != nullptr; info = info->next) {
    if (trel_internal_namespace_::SafeFNMatch_(info->pattern.data(), info->pattern.size(), base,
                                               base_length)) {
      site_flag_value = &info->level;
      break;
    }
  }

  // The call that parsed the setting leaves the site uninitialised: it comes
  // back once more and caches the pointer then. Release, for the sites' acquire
  // load: a thread that never took vmodule_lock may follow this pointer.
  if (read_vmodule_flag)
    __atomic_store_n(site_flag, site_flag_value, __ATOMIC_RELEASE);

  errno = old_errno;
  return __atomic_load_n(site_flag_value, __ATOMIC_RELAXED) >= verbose_level;
}

int SetVLOGLevel(const char *module_pattern, int log_level) {
  int result = FLAGS_v;
  const size_t pattern_len = strlen(module_pattern);
  bool found = false;
  {
    MutexLock l(&vmodule_lock);
    for (VModuleInfo *info = vmodule_list; info != nullptr; info = info->next) {
      if (info->pattern.size() == pattern_len &&
          memcmp(info->pattern.data(), module_pattern, pattern_len) == 0) {
        if (!found) {
          result = info->level;
          found = true;
        }
        __atomic_store_n(&info->level, log_level, __ATOMIC_RELAXED);
      } else if (!found &&
                 trel_internal_namespace_::SafeFNMatch_(info->pattern.data(), info->pattern.size(),
                                                        module_pattern, pattern_len)) {
        result = info->level;
        found = true;
      }
    }
    if (!found) {
      VModuleInfo *info = NewVModuleInfo(module_pattern, log_level);
      info->next = vmodule_list;
      vmodule_list = info;
    }
  }
  RAW_VLOG(1, "Set VLOG level for \"%s\" to %d", module_pattern, log_level);
  return result;
}

} // namespace talvik
