// Retention of old log files: by count, age and total size.

#include "logging/log_cleanup.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace talvik {

namespace {

bool AllDigits(const std::string &s, size_t begin, size_t end) {
  if (begin >= end)
    return false;
  for (size_t i = begin; i < end; ++i) {
    if (s[i] < '0' || s[i] > '9')
      return false;
  }
  return true;
}

bool EndsWith(const std::string &s, const char *suffix) {
  const size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A number of at most nine digits, so that it fits an int.
bool SmallNumber(const std::string &s, size_t begin, size_t end, long *value) {
  if (!AllDigits(s, begin, end) || end - begin > 9)
    return false;
  *value = strtol(s.substr(begin, end - begin).c_str(), nullptr, 10);
  return true;
}

bool ProcessIsAlive(pid_t pid) {
  if (pid <= 0)
    return false;
  // EPERM: it exists, under another user.
  return kill(pid, 0) == 0 || errno == EPERM;
}

// One log file, whether plain, compressed or both (a compression that
// stopped after its rename and before the original was removed).
struct Unit {
  std::string stem;
  LogFileName name;
  std::vector<std::string> entries; // directory entries that make it up
  bool has_plain = false;
  bool has_gzip = false;
  int64_t bytes = 0;
  time_t mtime = 0;
  bool protected_ = false;
};

// Oldest first: by the time in the name, then the collision number.
bool Older(const Unit *a, const Unit *b) {
  const auto ka = std::make_tuple(a->name.date.size(), a->name.date, a->name.time,
                                  a->name.collision, a->name.pid);
  const auto kb = std::make_tuple(b->name.date.size(), b->name.date, b->name.time,
                                  b->name.collision, b->name.pid);
  return ka < kb;
}

void RemoveEntry(int dirfd, const std::string &dir, const std::string &name) {
  // unlinkat never follows a link: a name swapped for one since the lstat
  // loses the link, not its target.
  if (unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
    static bool reported = false;
    if (!reported) {
      reported = true;
      fprintf(stderr, "talvik: could not remove the old log file %s%s%s: %s\n", dir.c_str(),
              dir.empty() || dir.back() == '/' ? "" : "/", name.c_str(), strerror(errno));
    }
  }
}

void RemoveUnit(int dirfd, const std::string &dir, Unit *unit) {
  for (const std::string &entry : unit->entries)
    RemoveEntry(dirfd, dir, entry);
  unit->entries.clear();
  unit->bytes = 0;
}

} // namespace

bool ParseLogFileName(const std::string &rest, LogFileName *out) {
  LogFileName parsed;
  std::string s = rest;
  if (EndsWith(s, ".gz.tmp")) {
    parsed.partial = true;
    s.resize(s.size() - 7);
  } else if (EndsWith(s, ".gz")) {
    parsed.gzip = true;
    s.resize(s.size() - 3);
  }
  const size_t dash = s.find('-');
  if (dash == std::string::npos || dash < 8 || !AllDigits(s, 0, dash))
    return false;
  if (s.size() < dash + 8 || !AllDigits(s, dash + 1, dash + 7) || s[dash + 7] != '.')
    return false;
  const size_t pid_begin = dash + 8;
  const size_t pid_end = std::min(s.find('.', pid_begin), s.size());
  long pid = 0;
  if (!SmallNumber(s, pid_begin, pid_end, &pid) || pid == 0)
    return false;
  long collision = 0;
  if (pid_end < s.size()) {
    if (!SmallNumber(s, pid_end + 1, s.size(), &collision) || collision < 1 || collision > 1000)
      return false;
  }
  parsed.date = s.substr(0, dash);
  parsed.time = s.substr(dash + 1, 6);
  parsed.pid = static_cast<pid_t>(pid);
  parsed.collision = static_cast<int>(collision);
  *out = parsed;
  return true;
}

void CleanLogDirectory(const std::string &dir, const std::vector<std::string> &stems,
                       const std::function<std::vector<std::string>()> &open_names_now,
                       const RetentionLimits &limits, time_t now) {
  const std::string dir_path = dir.empty() ? "." : dir;
  DIR *d = opendir(dir_path.c_str());
  if (d == nullptr)
    return;
  const int dirfd = ::dirfd(d);
  const uid_t me = geteuid();
  const pid_t self = getpid();

  std::map<std::string, Unit> units; // by name without ".gz"
  std::vector<std::string> partials;
  while (struct dirent *entry = readdir(d)) {
    const std::string name = entry->d_name;
    const std::string *stem = nullptr;
    LogFileName parsed;
    for (const std::string &candidate : stems) {
      if (name.size() > candidate.size() && name.compare(0, candidate.size(), candidate) == 0 &&
          ParseLogFileName(name.substr(candidate.size()), &parsed)) {
        stem = &candidate;
        break;
      }
    }
    if (stem == nullptr)
      continue;
    struct stat st;
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != me) {
      continue;
    }
    if (parsed.partial) {
      // A live process other than this one may be compressing it now; this
      // process compresses on this very thread, so its own are leftovers.
      if (parsed.pid == self || !ProcessIsAlive(parsed.pid))
        partials.push_back(name);
      continue;
    }
    const std::string key = parsed.gzip ? name.substr(0, name.size() - 3) : name;
    Unit &unit = units[key];
    unit.stem = *stem;
    unit.name = parsed;
    unit.name.gzip = false;
    unit.entries.push_back(name);
    (parsed.gzip ? unit.has_gzip : unit.has_plain) = true;
    unit.bytes += static_cast<int64_t>(st.st_size);
    unit.mtime = std::max(unit.mtime, st.st_mtime);
  }

  for (const std::string &name : partials)
    RemoveEntry(dirfd, dir, name);
  const std::vector<std::string> open_names = open_names_now();

  // Protection: this process's open files, and the newest file of each stem
  // of every other live process.
  std::map<std::pair<std::string, pid_t>, Unit *> newest_of_process;
  std::map<pid_t, bool> alive;
  for (auto &item : units) {
    Unit &unit = item.second;
    if (std::find(open_names.begin(), open_names.end(), item.first) != open_names.end())
      unit.protected_ = true;
    if (unit.name.pid == self)
      continue;
    auto found = alive.find(unit.name.pid);
    if (found == alive.end())
      found = alive.emplace(unit.name.pid, ProcessIsAlive(unit.name.pid)).first;
    if (!found->second)
      continue;
    Unit *&newest = newest_of_process[std::make_pair(unit.stem, unit.name.pid)];
    if (newest == nullptr || Older(newest, &unit))
      newest = &unit;
  }
  for (auto &item : newest_of_process)
    item.second->protected_ = true;

  std::vector<Unit *> order;
  for (auto &item : units)
    order.push_back(&item.second);
  std::sort(order.begin(), order.end(), Older);

  // Both the original and its finished compression: the compression was
  // cut short between its rename and the removal of the original.
  for (Unit *unit : order) {
    if (unit->has_plain && unit->has_gzip && !unit->protected_) {
      const std::string plain =
          EndsWith(unit->entries[0], ".gz") ? unit->entries.back() : unit->entries[0];
      struct stat st;
      if (fstatat(dirfd, plain.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        unit->bytes -= static_cast<int64_t>(st.st_size);
      RemoveEntry(dirfd, dir, plain);
      unit->entries.erase(std::find(unit->entries.begin(), unit->entries.end(), plain));
      unit->has_plain = false;
    }
  }

  if (limits.max_age_seconds > 0) {
    for (Unit *unit : order) {
      if (!unit->protected_ && !unit->entries.empty() &&
          static_cast<int64_t>(now) - static_cast<int64_t>(unit->mtime) > limits.max_age_seconds) {
        RemoveUnit(dirfd, dir, unit);
      }
    }
  }

  if (limits.max_files > 0) {
    // The newest files of each stem are kept; of the older ones, those a
    // live process may still write are kept as well.
    std::map<std::string, size_t> newer_kept;
    for (auto unit = order.rbegin(); unit != order.rend(); ++unit) {
      if ((*unit)->entries.empty())
        continue;
      size_t &kept = newer_kept[(*unit)->stem];
      if (kept < static_cast<size_t>(limits.max_files)) {
        ++kept;
      } else if (!(*unit)->protected_) {
        RemoveUnit(dirfd, dir, *unit);
      }
    }
  }

  if (limits.max_total_bytes > 0) {
    // Oldest first, but never the newest file of a stem: the one being
    // written, or just closed.
    std::map<std::string, Unit *> newest;
    int64_t total = 0;
    for (Unit *unit : order) {
      total += unit->bytes;
      if (!unit->entries.empty())
        newest[unit->stem] = unit;
    }
    for (Unit *unit : order) {
      if (total <= limits.max_total_bytes)
        break;
      if (unit->protected_ || unit->entries.empty() || newest[unit->stem] == unit)
        continue;
      total -= unit->bytes;
      RemoveUnit(dirfd, dir, unit);
    }
  }
  closedir(d);
}

} // namespace talvik
