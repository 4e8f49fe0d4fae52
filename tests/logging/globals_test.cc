// Settings take their initial values from the environment when the library
// is loaded, so each case runs in a fresh child process.

#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

// Checks how the library's settings get their initial values from environment variables. The child
// entry dump_settings prints the current settings as name=value lines, and SettingsInChild runs it
// under a given environment and parses that output into a map. CleanEnvironment supplies the
// baseline that both tests start from. One test compares the whole map with the defaults, the
// other appends a case's variables to the baseline and looks at a single setting. A new setting
// therefore has to be added to the dump, to the cleared names and to the expected defaults
// together.
TALVIK_CHILD_MAIN(dump_settings) {
  // Booleans are promoted to int by the variadic call, so they come out as 1 or 0 and the tables
  // below compare them as that text.
  printf("logtostderr=%d\n", FLAGS_logtostderr);
  printf("alsologtostderr=%d\n", FLAGS_alsologtostderr);
  printf("colorlogtostderr=%d\n", FLAGS_colorlogtostderr);
  printf("alsologtoemail=%s\n", FLAGS_alsologtoemail.c_str());
  printf("log_prefix=%d\n", FLAGS_log_prefix);
  printf("minloglevel=%d\n", FLAGS_minloglevel);
  printf("logbuflevel=%d\n", FLAGS_logbuflevel);
  printf("logbufsecs=%d\n", FLAGS_logbufsecs);
  printf("logemaillevel=%d\n", FLAGS_logemaillevel);
  printf("logmailer=%s\n", FLAGS_logmailer.c_str());
  // Printed in decimal, not octal: the default expected below, 436, is octal 0664.
  printf("logfile_mode=%d\n", FLAGS_logfile_mode);
  printf("log_dir=%s\n", FLAGS_log_dir.c_str());
  printf("log_link=%s\n", FLAGS_log_link.c_str());
  printf("max_log_size=%d\n", FLAGS_max_log_size);
  printf("stop_logging_if_full_disk=%d\n", FLAGS_stop_logging_if_full_disk);
  printf("log_backtrace_at=%s\n", FLAGS_log_backtrace_at.c_str());
  printf("log_escape_control=%d\n", FLAGS_log_escape_control);
  printf("stderrthreshold=%d\n", FLAGS_stderrthreshold);
  printf("symbolize_stacktrace=%d\n", FLAGS_symbolize_stacktrace);
  printf("v=%d\n", FLAGS_v);
  printf("vmodule=%s\n", FLAGS_vmodule.c_str());
  printf("max_log_files=%d\n", FLAGS_max_log_files);
  printf("max_log_age_hours=%d\n", FLAGS_max_log_age_hours);
  printf("max_log_total_mb=%d\n", FLAGS_max_log_total_mb);
  printf("log_rotate_period=%s\n", FLAGS_log_rotate_period.c_str());
  printf("compress_rotated_logs=%d\n", FLAGS_compress_rotated_logs);
  printf("log_utc=%d\n", FLAGS_log_utc);
  printf("log_year_in_prefix=%d\n", FLAGS_log_year_in_prefix);
  printf("create_log_dir=%d\n", FLAGS_create_log_dir);
  // Prints 1 only when all three of these variables compare equal to 0, one taken from each of the
  // namespaces fLB, fLI and fLS. It has no environment variable in the tables and appears only
  // among the defaults.
  printf("no_flags_zero=%d\n", fLB::FLAGS_nologtostderr == 0 && fLI::FLAGS_nomax_log_size == 0 &&
                                   fLS::FLAGS_novmodule == 0);
  return 0;
}

// Returns what the child printed, keyed by setting name. The settings are fixed at load, so
// changing the environment of the running test would come too late; each call starts another child
// instead.
std::map<std::string, std::string> SettingsInChild(const std::vector<std::string> &env) {
  const talvik_test::ChildResult child = talvik_test::RunChild("dump_settings", env);
  // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that returns a
  // value. After a failure the parsing still goes on, and the caller compares whatever was
  // printed.
  EXPECT_EQ(child.ExitCode(), 0) << child.err;
  std::map<std::string, std::string> values;
  std::istringstream lines(child.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first '=' only, since a value may contain more of them: "vmodule=foo=2,bar*=1"
    // gives the key vmodule and the value "foo=2,bar*=1". An empty value stays in the map as an
    // empty string, and a line without '=' is passed over.
    const size_t eq = line.find('=');
    if (eq != std::string::npos)
      values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// Every variable that could reach a setting, unset, so that the machine's
// own environment cannot leak into a case.
std::vector<std::string> CleanEnvironment() {
  std::vector<std::string> env;
  for (const char *name : {"logtostderr",
                           "alsologtostderr",
                           "colorlogtostderr",
                           "alsologtoemail",
                           "log_prefix",
                           "minloglevel",
                           "logbuflevel",
                           "logbufsecs",
                           "logemaillevel",
                           "logmailer",
                           "logfile_mode",
                           "log_dir",
                           "log_link",
                           "max_log_size",
                           "stop_logging_if_full_disk",
                           "log_backtrace_at",
                           "symbolize_stacktrace",
                           "v",
                           "vmodule",
                           "stderrthreshold",
                           "log_escape_control",
                           "max_log_files",
                           "max_log_age_hours",
                           "max_log_total_mb",
                           "log_rotate_period",
                           "compress_rotated_logs",
                           "log_utc",
                           "log_year_in_prefix",
                           "create_log_dir"}) {
    // An entry that is a bare name, without '=', stands for removing the variable. "TREL_v=" would
    // be something else: a variable that is set but empty, which for booleans means true.
    env.push_back(std::string("TREL_") + name);
  }
  // These are read under their full names, without the TREL_ prefix, as fallbacks for logtostderr,
  // alsologtostderr and log_dir. TEST_TMPDIR matters because test runners such as Bazel set it,
  // and it would otherwise show up as the default log_dir.
  for (const char *name :
       {"TALVIK_LOGTOSTDERR", "TALVIK_ALSOLOGTOSTDERR", "TALVIK_LOG_DIR", "TEST_TMPDIR"}) {
    env.push_back(name);
  }
  return env;
}

TEST(SettingsTest, DefaultsWithoutEnvironment) {
  // The maps are compared whole, so a setting that is printed but not listed here fails the test
  // just as a wrong value does. The order of the printed lines does not matter.
  const std::map<std::string, std::string> expected = {{"logtostderr", "0"},
                                                       {"alsologtostderr", "0"},
                                                       {"colorlogtostderr", "0"},
                                                       {"alsologtoemail", ""},
                                                       {"log_prefix", "1"},
                                                       {"minloglevel", "0"},
                                                       {"logbuflevel", "0"},
                                                       {"logbufsecs", "30"},
                                                       {"logemaillevel", "999"},
                                                       {"logmailer", "/bin/mail"},
                                                       {"logfile_mode", "436"},
                                                       {"log_dir", ""},
                                                       {"log_link", ""},
                                                       {"max_log_size", "1800"},
                                                       {"stop_logging_if_full_disk", "0"},
                                                       {"log_backtrace_at", ""},
                                                       {"log_escape_control", "0"},
                                                       {"stderrthreshold", "2"},
                                                       {"symbolize_stacktrace", "1"},
                                                       {"v", "0"},
                                                       {"vmodule", ""},
                                                       {"max_log_files", "0"},
                                                       {"max_log_age_hours", "0"},
                                                       {"max_log_total_mb", "0"},
                                                       {"log_rotate_period", ""},
                                                       {"compress_rotated_logs", "0"},
                                                       {"log_utc", "0"},
                                                       {"log_year_in_prefix", "0"},
                                                       {"create_log_dir", "0"},
                                                       {"no_flags_zero", "1"}};
  EXPECT_EQ(SettingsInChild(CleanEnvironment()), expected);
}

// One row of the table: the "NAME=value" entries to add to the clean environment, the setting to
// look up under the name the dump prints, without TREL_, and the exact text expected for it.
struct SettingsCase {
  std::vector<std::string> env;
  std::string setting;
  std::string expected;
};

class SettingsFromEnvironmentTest : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsFromEnvironmentTest, ParsesAsSpecified) {
  std::vector<std::string> env = CleanEnvironment();
  // The case's entries go after the bare names, so a variable can be listed twice, first as unset
  // and then with its value. The expected results depend on the later entry winning.
  env.insert(env.end(), GetParam().env.begin(), GetParam().env.end());
  std::map<std::string, std::string> values = SettingsInChild(env);
  // The map is not const because operator[] may insert; a name the child did not print reads as an
  // empty string.
  EXPECT_EQ(values[GetParam().setting], GetParam().expected);
}

// Some expected values need working out. 5000000000 minus 2^32 (4294967296) leaves 705032704.
// "0644" is read in base 10 and becomes 644, not octal. strtol skips the blank in " 5", stops at
// the first letter of "3abc" and yields 0 for "abc". For log_dir, an empty TREL_log_dir counts as
// set and ends the search, while an empty TALVIK_LOG_DIR is passed over in favour of TEST_TMPDIR.
// Likewise TREL_logtostderr=0 beats TALVIK_LOGTOSTDERR=1. "on" is false because 'o' is not among
// the accepted first characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFromEnvironmentTest,
    testing::Values(
        // Booleans: first character in "tTyY1", or an empty value.
        SettingsCase{{"TREL_logtostderr="}, "logtostderr", "1"},
        SettingsCase{{"TREL_logtostderr=0", "TALVIK_LOGTOSTDERR=1"}, "logtostderr", "0"},
        SettingsCase{{"TALVIK_LOGTOSTDERR=yes"}, "logtostderr", "1"},
        SettingsCase{{"TALVIK_ALSOLOGTOSTDERR=1"}, "alsologtostderr", "1"},
        SettingsCase{
            {"TREL_alsologtostderr=n", "TALVIK_ALSOLOGTOSTDERR=1"}, "alsologtostderr", "0"},
        SettingsCase{{"TREL_log_prefix=True"}, "log_prefix", "1"},
        SettingsCase{{"TREL_log_prefix=on"}, "log_prefix", "0"},
        SettingsCase{{"TREL_log_prefix=false"}, "log_prefix", "0"},
        SettingsCase{{"TREL_symbolize_stacktrace=N"}, "symbolize_stacktrace", "0"},
        SettingsCase{{"TREL_stop_logging_if_full_disk=Y"}, "stop_logging_if_full_disk", "1"},
        SettingsCase{{"TREL_log_escape_control=1"}, "log_escape_control", "1"},
        // Integers: strtol base 10, low 32 bits kept.
        SettingsCase{{"TREL_v=3abc"}, "v", "3"}, SettingsCase{{"TREL_v=abc"}, "v", "0"},
        SettingsCase{{"TREL_v= 5"}, "v", "5"},
        SettingsCase{{"TREL_minloglevel=-2"}, "minloglevel", "-2"},
        SettingsCase{{"TREL_logfile_mode=0644"}, "logfile_mode", "644"},
        SettingsCase{{"TREL_max_log_size=5000000000"}, "max_log_size", "705032704"},
        // stderrthreshold has no variable of its own.
        SettingsCase{{"TREL_stderrthreshold=0"}, "stderrthreshold", "2"},
        // Strings are copied verbatim, also when empty.
        SettingsCase{{"TREL_logmailer="}, "logmailer", ""},
        SettingsCase{{"TREL_vmodule=foo=2,bar*=1"}, "vmodule", "foo=2,bar*=1"},
        SettingsCase{{"TREL_log_backtrace_at=worker.cc:42"}, "log_backtrace_at", "worker.cc:42"},
        // The log directory's fallback chain.
        SettingsCase{{"TREL_log_dir=", "TALVIK_LOG_DIR=/var/log/x"}, "log_dir", ""},
        SettingsCase{{"TALVIK_LOG_DIR=/var/log/x", "TEST_TMPDIR=/t"}, "log_dir", "/var/log/x"},
        SettingsCase{{"TALVIK_LOG_DIR=", "TEST_TMPDIR=/some/dir"}, "log_dir", "/some/dir"},
        SettingsCase{{"TREL_log_dir=/a", "TALVIK_LOG_DIR=/b"}, "log_dir", "/a"},
        SettingsCase{{"TREL_max_log_files=24x"}, "max_log_files", "24"},
        SettingsCase{{"TREL_max_log_age_hours=168"}, "max_log_age_hours", "168"},
        SettingsCase{{"TREL_max_log_total_mb=-5"}, "max_log_total_mb", "-5"},
        SettingsCase{{"TREL_log_rotate_period=daily"}, "log_rotate_period", "daily"},
        SettingsCase{{"TREL_compress_rotated_logs=yes"}, "compress_rotated_logs", "1"},
        SettingsCase{{"TREL_log_utc="}, "log_utc", "1"},
        SettingsCase{{"TREL_log_year_in_prefix=0"}, "log_year_in_prefix", "0"},
        SettingsCase{{"TREL_create_log_dir=T"}, "create_log_dir", "1"}));

} // namespace
