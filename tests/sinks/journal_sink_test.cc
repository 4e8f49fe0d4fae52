// The journal sink where no journal listens (its delivery is checked
// against a real journald by tests/integration/e2e/journal.sh): the setting attaches it,
// or says once why it cannot; a journal that refuses entries is reported
// and retried, never waited for by the statement.

#include "talvik/journal_sink.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

bool JournalListens() {
  struct stat st;
  return stat("/run/systemd/journal/socket", &st) == 0;
}

TALVIK_CHILD_MAIN(journal_configured) {
  LOG(INFO) << "to the journal";
  talvik::JournalSink *sink = talvik::JournalSink::Configured();
  printf("configured=%d\n", sink != nullptr);
  if (sink != nullptr)
    printf("drained=%d\n", sink->WaitUntilDrained(500));
  return 0;
}

TEST(JournalSinkTest, SettingAttachesTheSinkOrSaysWhyNot) {
  talvik::JournalSink probe;
  const talvik_test::ChildResult child = talvik_test::RunChild(
      "journal_configured", {"TREL_logtojournal=1", "TREL_syslog_remote_drain_ms=0"});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  if (!probe.ok()) {
    EXPECT_NE(probe.error().find("needs libsystemd"), std::string::npos) << probe.error();
    EXPECT_EQ(child.out, "configured=0\n");
    const std::string report =
        "talvik: FLAGS_logtojournal: " + probe.error() + "; nothing is sent there\n";
    EXPECT_NE(child.err.find(report), std::string::npos) << child.err;
    EXPECT_EQ(child.err.find(report), child.err.rfind(report));
    return;
  }
  if (JournalListens())
    GTEST_SKIP() << "a journal listens on this machine: its refusals cannot be shown";
  // Nothing listens: the entry stays queued and the failure is reported
  // once, then retried.
  EXPECT_EQ(child.out, "configured=1\ndrained=0\n");
  const std::string report = "talvik: journal: cannot deliver: ";
  EXPECT_NE(child.err.find(report), std::string::npos) << child.err;
  EXPECT_EQ(child.err.find(report), child.err.rfind(report)) << child.err;
  EXPECT_NE(child.err.find("; retrying\n"), std::string::npos) << child.err;
}

TEST(JournalSinkTest, MessagesBelowItsSeverityAreNotQueued) {
  talvik::JournalSink sink(talvik::ERROR);
  if (!sink.ok())
    GTEST_SKIP() << sink.error();
  talvik::AddLogSink(&sink);
  LOG(INFO) << "not for the journal";
  LOG(WARNING) << "not for the journal";
  talvik::RemoveLogSink(&sink);
  // Nothing was queued, so there is nothing to wait for, journal or not.
  EXPECT_TRUE(sink.WaitUntilDrained(0));
  EXPECT_EQ(sink.dropped(), 0u);
}

} // namespace
