// Standard error's colours: escapes only for a terminal known to take them
// with the setting on, and the terminal judged once, at load.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using talvik_test::kBeforeInitWarning;

struct ColorCase {
  const char *term;
  bool color_flag;
  const char *expected; // what stderr holds for one WARNING, one ERROR, one INFO
};

class StderrColorTest : public testing::TestWithParam<ColorCase> {};

TALVIK_CHILD_MAIN(colored_messages) {
  FLAGS_log_prefix = false;
  FLAGS_colorlogtostderr = getenv("WANT_COLOR") != nullptr;
  fprintf(stderr, "|");
  LOG(WARNING) << "w";
  LOG(ERROR) << "e";
  LOG(INFO) << "i";
  return 0;
}

TEST_P(StderrColorTest, EscapesOnlyForKnownTerminalsWithColorOn) {
  std::vector<std::string> env;
  env.push_back(GetParam().term != nullptr ? std::string("TERM=") + GetParam().term : "TERM");
  env.push_back(GetParam().color_flag ? "WANT_COLOR=1" : "WANT_COLOR");
  const talvik_test::ChildResult child = talvik_test::RunChild("colored_messages", env);
  ASSERT_EQ(child.ExitCode(), 0);
  // The warning about logging before initialisation is never coloured.
  const std::string err = child.err.substr(child.err.find('|') + 1);
  EXPECT_EQ(err, kBeforeInitWarning + std::string(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, StderrColorTest,
    testing::Values(ColorCase{"xterm-256color", true, "\033[0;33mw\n\033[m\033[0;31me\n\033[mi\n"},
                    ColorCase{"linux", true, "\033[0;33mw\n\033[m\033[0;31me\n\033[mi\n"},
                    ColorCase{"xterm-256color", false, "w\ne\ni\n"},
                    ColorCase{"xterm-kitty", true, "w\ne\ni\n"}, ColorCase{"", true, "w\ne\ni\n"},
                    ColorCase{nullptr, true, "w\ne\ni\n"}));

TALVIK_CHILD_MAIN(term_changed_after_load) {
  setenv("TERM", "xterm", 1);
  FLAGS_log_prefix = false;
  FLAGS_colorlogtostderr = true;
  LOG(ERROR) << "e";
  return 0;
}

TEST(StderrColorAtLoadTest, ChangingTermAfterLoadHasNoEffect) {
  const talvik_test::ChildResult child =
      talvik_test::RunChild("term_changed_after_load", {"TERM=vt100"});
  EXPECT_THAT(child.err, testing::EndsWith("\ne\n"));
}

} // namespace
