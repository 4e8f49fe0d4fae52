// The library initialises itself at load before any code that links it:
// the settings from the environment, the locks and records of the message
// path, verbose logging and the stack capture's warm-up are all in place
// when a host's own load-time code logs. A host object's constructor here
// logs through every layer in a child, and the child's output shows which of
// them were ready.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/test_util.h"
#include "talvik/logging.h"
#include "talvik/raw_logging.h"
#include "talvik/stacktrace.h"

namespace {

const char kProbeVariable[] = "TALVIK_TEST_LOG_AT_LOAD";

// Runs during this program's load, only in the child that asks for it.
struct LogsAtLoad {
  LogsAtLoad() {
    const char *probe = getenv(kProbeVariable);
    if (probe == nullptr || strcmp(probe, "1") != 0)
      return;
    LOG(WARNING) << "message at load";
    VLOG(2) << "verbose message at load";
    RAW_LOG(WARNING, "raw message at load");
    void *stack[8];
    fprintf(stderr, "frames at load: %d\n", talvik::GetStackTrace(stack, 8, 0));
  }
} logs_at_load;

TALVIK_CHILD_MAIN(after_logging_at_load) { return 0; }

TEST(LoadOrderTest, HostCodeRunAtLoadSeesTheLibraryInitialised) {
  const talvik_test::ChildResult child = talvik_test::RunChild(
      "after_logging_at_load", {std::string(kProbeVariable) + "=1", "TREL_logtostderr=1",
                                "TREL_log_prefix=0", "TREL_v=2", "TREL_vmodule="});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  const std::string err = "\n" + child.err;
  // The logging unit's settings: to stderr, no prefix.
  EXPECT_NE(err.find("\nmessage at load\n"), std::string::npos) << child.err;
  // Verbose logging's settings.
  EXPECT_NE(err.find("\nverbose message at load\n"), std::string::npos) << child.err;
  // Raw logging, which keeps its own fixed prefix.
  EXPECT_NE(child.err.find("] RAW: raw message at load\n"), std::string::npos) << child.err;
  // The stack capture refuses to run until the warm-up walk has been made.
  const size_t at = child.err.find("frames at load: ");
  ASSERT_NE(at, std::string::npos) << child.err;
  const int frames = atoi(child.err.c_str() + at + strlen("frames at load: "));
  EXPECT_GT(frames, 0) << child.err;
}

} // namespace
