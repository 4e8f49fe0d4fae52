// Module verbosity: the wildcard match, and the module list as statement
// sites and SetVLOGLevel see it. The list is process-global and FLAGS_vmodule
// is parsed once per process, so every scenario runs in a fresh child process
// with its own TREL_v and TREL_vmodule.

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"
#include "talvik/logging.h"
#include "talvik/raw_logging.h"
#include "vmodule.h"

namespace vlog_sites {
bool Evaluate(const char *file, int level, bool *found);
} // namespace vlog_sites

namespace {

using talvik::trel_internal_namespace_::SafeFNMatch_;
using talvik_test::ChildResult;
using talvik_test::RunChild;
using ::testing::HasSubstr;
using ::testing::Not;

struct MatchCase {
  const char *pattern;
  const char *text;
  bool matches;
};

const MatchCase kMatchCases[] = {
    {"", "", true},
    {"", "a", false},
    {"a", "", false},
    {"*", "", true},
    {"*", "anything.at-all", true},
    {"a*", "a", true},
    {"a**", "a", false},
    {"a**", "ab", true},
    {"a*c", "abbbc", true},
    {"a*c", "abbb", false},
    {"*c", "c", true},
    {"f?o", "foo", true},
    {"f?o", "fo", false},
    {"f?o", "fooo", false},
    {"?", "", false},
    {"foo", "Foo", false},
    {"a/b.c", "a/b.c", true},
    // A wildcard in the text is consumed by the same character like any other.
    {"*b", "*b", true},
    {"?", "*", true},
    {"a?", "a*", true},
    {"x*y*z", "xAyBz", true},
    {"x*y*z", "xAyB", false},
};

void PrintTo(const MatchCase &c, std::ostream *os) {
  *os << "\"" << c.pattern << "\" vs \"" << c.text << "\"";
}

class SafeFNMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(SafeFNMatchTest, MatchesWithoutNeedingTerminators) {
  const MatchCase &c = GetParam();
  // Copies followed by junk prove that only the given lengths are read.
  const std::string pattern = std::string(c.pattern) + "#junk*";
  const std::string text = std::string(c.text) + "?junk";
  EXPECT_EQ(c.matches, SafeFNMatch_(pattern.data(), strlen(c.pattern), text.data(), strlen(c.text)))
      << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Table, SafeFNMatchTest, ::testing::ValuesIn(kMatchCases));

// One step of a scenario, run in order by the child process.
enum OpKind {
  kEval,          // the site compiled as `arg` at `level`: 1 enabled, 0 not, -1 errno changed
  kSet,           // SetVLOGLevel(arg, level): its result
  kAssignV,       // FLAGS_v = level: prints 0
  kAssignVmodule, // FLAGS_vmodule = arg: prints 0
  kV,             // FLAGS_v
  kVmoduleIs      // FLAGS_vmodule == arg: 1 or 0
};

struct Op {
  OpKind kind;
  const char *arg;
  int level;
  int expected;
};

struct Scenario {
  const char *name;
  const char *v;       // TREL_v, or null for unset
  const char *vmodule; // TREL_vmodule, or null for unset
  std::vector<Op> ops;
};

const Scenario kScenarios[] = {
    {"ModuleLevelAppliesToAllItsFiles",
     "0",
     "foo=2",
     {{kEval, "foo.x", 2, 1},
      {kEval, "foo.x", 2, 1},
      {kEval, "foo.x", 3, 0},
      {kEval, "foo.y", 2, 1},
      {kEval, "foo-inl.y", 2, 1},
      {kEval, "foo-inl.y", 3, 0},
      {kEval, "bar.cc", 1, 0},
      {kEval, "bar.cc", 0, 1}}},
    {"QuestionMarkIsOneCharacter",
     nullptr,
     "f?o=1",
     {{kEval, "foo.x", 1, 1}, {kEval, "fo.x", 1, 0}, {kEval, "Foo.x", 1, 0}}},
    {"StarMatchesEveryModule",
     nullptr,
     "*=3",
     {{kEval, "bar.cc", 3, 1}, {kEval, "foo.x", 3, 1}, {kEval, "bar.cc", 4, 0}}},
    {"EmptyPatternMatchesOnlyTheEmptyModule",
     nullptr,
     "=3",
     {{kEval, "foo.x", 1, 0}, {kEval, "inl.y", 1, 0}, {kEval, "-inl.y", 3, 1}}},
    {"DoubleStarNeedsACharacter",
     nullptr,
     "a**=4,a*=2",
     {{kEval, "a.cc", 2, 1}, {kEval, "a.cc", 3, 0}}},
    {"ModuleNameIsBaseNameUpToFirstDotWithoutInl",
     nullptr,
     "socket=1,b=2,inl=3",
     {{kEval, "src/net/socket.x", 1, 1},
      {kEval, "socket-inl.y", 1, 1},
      {kEval, "a/b.c.d", 2, 1},
      {kEval, "inl.y", 3, 1},
      {kEval, "-inl.y", 1, 0}}},
    {"FirstMatchingItemWins",
     nullptr,
     "fo*=1,foo=4",
     {{kEval, "foo.x", 1, 1}, {kEval, "foo.x", 2, 0}}},
    {"MalformedItemsAreSkipped",
     nullptr,
     "a=x,b=3,c,d=4, e= 5,trail",
     {{kEval, "b.cc", 3, 1},
      {kEval, "b.cc", 4, 0},
      {kEval, "a.cc", 1, 0},
      {kSet, "c,d", 1, 4},
      {kSet, " e", 1, 5},
      {kSet, "trail", 1, 0},
      {kVmoduleIs, "a=x,b=3,c,d=4, e= 5,trail", 0, 1}}},
    {"LevelAboveSiteSentinelIsNeverEnabled",
     "5000",
     nullptr,
     {{kEval, "big.cc", 1001, 0}, {kEval, "big.cc", 1001, 0}, {kEval, "foo.x", 1000, 1}}},
    {"SetVLOGLevelReturnsPreviousLevel",
     "1",
     nullptr,
     {{kSet, "foo", 5, 1},
      {kSet, "foo", 7, 5},
      {kEval, "foo.x", 7, 1},
      {kEval, "foo.x", 8, 0},
      {kEval, "bar.cc", 1, 1},
      {kEval, "bar.cc", 2, 0}}},
    {"SetVLOGLevelMatchedByWildcardChangesNothing",
     nullptr,
     nullptr,
     {{kSet, "fo*", 2, 0},
      {kSet, "foo", 5, 2},
      {kEval, "foo.x", 2, 1},
      {kEval, "foo.x", 3, 0},
      {kSet, "fo*", 3, 2},
      {kEval, "foo.x", 3, 1}}},
    {"SettingEntriesGoInFrontOfEarlierSetVLOGLevel",
     "7",
     "foo=1",
     {{kSet, "foo", 3, 7},
      {kEval, "foo.x", 1, 1},
      {kEval, "foo.x", 1, 1},
      {kEval, "foo.x", 2, 0},
      // The first equal entry, the setting's, gives the result.
      {kSet, "foo", 4, 1},
      {kEval, "foo.x", 4, 1},
      {kEval, "foo.y", 4, 1}}},
    {"CachedSitesSeeLevelChangesAtOnce",
     "0",
     "foo=2",
     {{kEval, "foo.x", 2, 1},
      {kEval, "foo.x", 2, 1},
      {kSet, "foo", 0, 2},
      {kEval, "foo.x", 1, 0},
      {kEval, "bar.cc", 1, 0},
      {kAssignV, nullptr, 3, 0},
      {kEval, "bar.cc", 3, 1}}},
    {"NewEntryIsSeenOnlyByUncachedSites",
     "0",
     nullptr,
     {{kEval, "bar.y", 5, 0}, // parses the setting, so it stays uncached
      {kEval, "bar.cc", 5, 0},
      {kEval, "bar.cc", 5, 0}, // cached on FLAGS_v
      {kSet, "bar", 5, 0},
      {kEval, "bar.cc", 5, 0},
      {kEval, "bar.y", 5, 1}}},
    {"LaterVmoduleChangesAreIgnored",
     nullptr,
     nullptr,
     {{kEval, "bar.cc", 1, 0}, {kAssignVmodule, "*=9", 0, 0}, {kEval, "foo.y", 1, 0}}},
    {"VFromEnvironmentStopsAtFirstNonDigit", "3abc", "", {{kV, nullptr, 0, 3}}},
    {"VFromEnvironmentWithoutDigitsIsZero", "abc", nullptr, {{kV, nullptr, 0, 0}}},
    {"VFromEnvironmentSkipsLeadingBlank", " 5", nullptr, {{kV, nullptr, 0, 5}}},
    {"VFromEnvironmentKeepsLow32Bits", "5000000000", nullptr, {{kV, nullptr, 0, 705032704}}},
    {"DefaultsWithoutEnvironment",
     nullptr,
     nullptr,
     {{kV, nullptr, 0, 0}, {kVmoduleIs, "", 0, 1}, {kEval, "foo.x", 1, 0}}},
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

const Scenario *ScenarioNamed(const char *name) {
  for (const Scenario &s : kScenarios) {
    if (strcmp(s.name, name) == 0)
      return &s;
  }
  return nullptr;
}

TALVIK_CHILD_MAIN(vlog_scenario) {
  const Scenario *scenario = ScenarioNamed(getenv("TALVIK_VLOG_SCENARIO"));
  if (scenario == nullptr)
    return 2;
  for (const Op &op : scenario->ops) {
    int result = 0;
    switch (op.kind) {
    case kEval: {
      bool found = false;
      const int before = 4000 + op.level;
      errno = before;
      const bool on = vlog_sites::Evaluate(op.arg, op.level, &found);
      if (!found)
        return 3;
      result = errno != before ? -1 : on ? 1 : 0;
      break;
    }
    case kSet:
      result = talvik::SetVLOGLevel(op.arg, op.level);
      break;
    case kAssignV:
      FLAGS_v = op.level;
      break;
    case kAssignVmodule:
      FLAGS_vmodule = op.arg;
      break;
    case kV:
      result = FLAGS_v;
      break;
    case kVmoduleIs:
      result = FLAGS_vmodule == op.arg ? 1 : 0;
      break;
    }
    printf("%d\n", result);
  }
  return 0;
}

class VlogScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(VlogScenarioTest, ChildSeesExpectedLevels) {
  const Scenario &s = GetParam();
  std::vector<std::string> env = {std::string("TALVIK_VLOG_SCENARIO=") + s.name};
  env.push_back(s.v != nullptr ? std::string("TREL_v=") + s.v : "TREL_v");
  env.push_back(s.vmodule != nullptr ? std::string("TREL_vmodule=") + s.vmodule : "TREL_vmodule");
  const ChildResult child = RunChild("vlog_scenario", env);
  ASSERT_TRUE(child.Exited()) << child.err;
  ASSERT_EQ(0, child.ExitCode()) << child.err;

  std::string expected;
  for (const Op &op : s.ops)
    expected += std::to_string(op.expected) + "\n";
  EXPECT_EQ(expected, child.out) << "one line per step; -1 means errno was changed";
}

INSTANTIATE_TEST_SUITE_P(Table, VlogScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) {
                           return std::string(info.param.name);
                         });

// SetVLOGLevel's own verbose raw line, and verbose statements of this file.
TALVIK_CHILD_MAIN(vlog_statements) {
  talvik::SetVLOGLevel("foo", 3);
  VLOG(2) << "shown at 2";
  VLOG(3) << "hidden at 3";
  VLOG_IF(1, false) << "hidden by condition";
  VLOG_IF(1, true) << "shown by condition";
  RAW_VLOG(2, "raw shown at %d", 2);
  RAW_VLOG(3, "raw hidden at %d", 3);
  return 0;
}

TEST(VlogStatementTest, EnabledStatementsWriteInfoLines) {
  const ChildResult child =
      RunChild("vlog_statements", {"TREL_v", "TREL_vmodule=vlog_is_on=1,vlog_is_on_test=2"});
  ASSERT_EQ(0, child.ExitCode()) << child.err;
  EXPECT_THAT(child.err, HasSubstr("vlog_is_on.cc:"));
  EXPECT_THAT(child.err, HasSubstr("] RAW: Set VLOG level for \"foo\" to 3\n"));
  EXPECT_THAT(child.err, testing::ContainsRegex("\nI[0-9]{4} [^\n]*vlog_is_on_test.cc:[0-9]+\\] "
                                                "shown at 2\n"));
  EXPECT_THAT(child.err, HasSubstr("] shown by condition\n"));
  EXPECT_THAT(child.err, HasSubstr("] RAW: raw shown at 2\n"));
  EXPECT_THAT(child.err, Not(HasSubstr("hidden")));
}

TEST(VlogStatementTest, SetVLOGLevelIsQuietBelowLevelOne) {
  const ChildResult child = RunChild("vlog_statements", {"TREL_v", "TREL_vmodule"});
  ASSERT_EQ(0, child.ExitCode()) << child.err;
  EXPECT_THAT(child.err, Not(HasSubstr("Set VLOG level")));
  EXPECT_THAT(child.err, Not(HasSubstr("shown")));
}

TEST(VlogExportTest, ExportedObjects) {
  EXPECT_EQ(1000, talvik::kLogSiteUninitialized);
  EXPECT_EQ(0, fLI::FLAGS_nov);
  EXPECT_EQ(0, fLS::FLAGS_novmodule);
}

// One fresh statement site per round of the race below.
template <int kRound> bool RoundSite() { return VLOG_IS_ON(1); }

// Each round adds an entry for this module at the head of the list, then
// lets threads evaluate a fresh site one after another, handing over through
// a relaxed counter so that no thread synchronises with the one that
// allocated the entry. The first thread caches a pointer into the entry
// under the lock; the later ones follow the cached pointer without it, so
// they must see the entry through the site pointer alone. ThreadSanitizer
// reports it when the site's load and InitVLOG3__'s store do not pair up.
TEST(VlogConcurrencyTest, SitesCachedByOtherThreadsSeeNewEntries) {
  bool (*const sites[])() = {RoundSite<0>, RoundSite<1>, RoundSite<2>, RoundSite<3>,
                             RoundSite<4>, RoundSite<5>, RoundSite<6>, RoundSite<7>};
  // Each matches this module but neither matches another as a module name,
  // so each call adds a new entry.
  const char *const patterns[] = {"?log_is_on_test", "v?og_is_on_test", "vl?g_is_on_test",
                                  "vlo?_is_on_test", "vlog?is_on_test", "vlog_?s_on_test",
                                  "vlog_i?_on_test", "vlog_is?on_test"};
  const int kThreads = 4;
  const int kEvaluations = 100;
  for (int round = 0; round < 8; ++round) {
    std::atomic<int> turn{-1};
    std::atomic<int> enabled{0};
    std::vector<std::thread> threads;
    bool (*const site)() = sites[round];
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&turn, &enabled, site, t] {
        while (turn.load(std::memory_order_relaxed) != t) {
        }
        for (int i = 0; i < kEvaluations; ++i) {
          if (site())
            enabled.fetch_add(1, std::memory_order_relaxed);
        }
        turn.store(t + 1, std::memory_order_relaxed);
      });
    }
    talvik::SetVLOGLevel(patterns[round], 1);
    turn.store(0, std::memory_order_relaxed);
    // Level stores racing with the sites' loads; the level stays 1.
    for (int i = 0; i < 20; ++i)
      talvik::SetVLOGLevel(patterns[round], 1);
    for (std::thread &t : threads)
      t.join();
    EXPECT_EQ(kThreads * kEvaluations, enabled.load()) << patterns[round];
  }
}

} // namespace
