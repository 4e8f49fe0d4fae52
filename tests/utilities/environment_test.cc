// A program that runs with elevated privileges takes no setting from the
// environment of whoever started it. Checked with a set-user-id-root copy of
// this test program started by an unprivileged user, against a plain copy.

#include <errno.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "talvik/logging.h"
#include "utilities/utilities.h"

namespace {

const int kUnprivilegedId = 65534;

TALVIK_CHILD_MAIN(dump_environment_readers) {
  std::vector<std::string> temp_dirs;
  talvik::GetExistingTempDirectories(&temp_dirs);
  printf("euid=%d\n", static_cast<int>(geteuid()));
  // One reader of each unit that reads the environment at load or later.
  printf("logtostderr=%d\n", FLAGS_logtostderr);
  printf("logfile_mode=%d\n", FLAGS_logfile_mode);
  printf("log_dir=%s\n", FLAGS_log_dir.c_str());
  printf("log_link=%s\n", FLAGS_log_link.c_str());
  printf("symbolize_stacktrace=%d\n", FLAGS_symbolize_stacktrace);
  printf("v=%d\n", FLAGS_v);
  printf("vmodule=%s\n", FLAGS_vmodule.c_str());
  printf("user=%s\n", talvik::trel_internal_namespace_::MyUserName().c_str());
  printf("first_temp_dir=%s\n", temp_dirs.empty() ? "" : temp_dirs[0].c_str());
  // Ends here: a leak checker at exit cannot inspect a privileged, and so
  // non-dumpable, process, and would fail it.
  fflush(stdout);
  _exit(0);
}

std::map<std::string, std::string> ParseDump(const std::string &out) {
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos)
      values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

bool CopyFile(const std::string &from, const std::string &to) {
  const std::string bytes = talvik_test::ReadFile(from);
  if (bytes.empty())
    return false;
  talvik_test::WriteFile(to, bytes);
  return talvik_test::ReadFile(to).size() == bytes.size();
}

// How the copy is given its privileges, and who the program then runs as.
struct Elevation {
  const char *name;
  mode_t mode;
  bool capability; // a file capability instead of a mode bit
  const char *euid;
  const char *user; // what the library must then take as the user name
};

void PrintTo(const Elevation &elevation, std::ostream *os) { *os << elevation.name; }

class EnvironmentTest : public testing::TestWithParam<Elevation> {};

// Gives `path` the permitted and effective capability to bind low ports, as
// setcap(8) would: the kernel then starts it in secure mode.
bool AddFileCapability(const std::string &path) {
  struct vfs_cap_data cap;
  memset(&cap, 0, sizeof(cap));
  cap.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
  cap.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
  return setxattr(path.c_str(), "security.capability", &cap, XATTR_CAPS_SZ_2, 0) == 0;
}

TEST_P(EnvironmentTest, PrivilegedProgramIgnoresTheInvokersEnvironment) {
  if (geteuid() != 0)
    GTEST_SKIP() << "making a privileged program needs root; running as uid " << geteuid();
  talvik_test::ScopedTempDir dir;
  struct statvfs fs;
  ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
  if ((fs.f_flag & ST_NOSUID) != 0)
    GTEST_SKIP() << dir.path() << " is on a nosuid mount: privileges on a file have no effect";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);

  const std::string plain = dir.path() + "/plain";
  const std::string elevated = dir.path() + "/elevated";
  ASSERT_TRUE(CopyFile("/proc/self/exe", plain));
  ASSERT_TRUE(CopyFile("/proc/self/exe", elevated));
  ASSERT_EQ(chown(plain.c_str(), 0, 0), 0);
  ASSERT_EQ(chown(elevated.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(plain.c_str(), 0755), 0);
  ASSERT_EQ(chmod(elevated.c_str(), GetParam().mode), 0);
  if (GetParam().capability && !AddFileCapability(elevated))
    GTEST_SKIP() << "cannot set a file capability on " << elevated << ": " << strerror(errno);

  // What an attacker would set: where files go, their mode, their links,
  // the name in them, and the verbose and trace settings.
  const std::vector<std::string> env = {"TREL_logtostderr=1",
                                        "TREL_logfile_mode=4095",
                                        "TREL_log_dir=/etc",
                                        "TREL_log_link=/root",
                                        "TREL_symbolize_stacktrace=0",
                                        "TREL_v=9",
                                        "TREL_vmodule=x=3",
                                        "USER=mallory",
                                        "TEST_TMPDIR=" + dir.path(),
                                        "TMPDIR",
                                        "TMP"};
  talvik_test::ChildLaunch launch;
  launch.uid = kUnprivilegedId;
  launch.gid = kUnprivilegedId;

  launch.program = plain;
  const talvik_test::ChildResult unprivileged =
      talvik_test::RunChild("dump_environment_readers", env, 60, launch);
  if (unprivileged.ExitCode() != 0 &&
      unprivileged.err.find("error while loading shared libraries") != std::string::npos)
    GTEST_SKIP() << "uid " << kUnprivilegedId
                 << " cannot load the library from the build tree: " << unprivileged.err;
  ASSERT_EQ(unprivileged.ExitCode(), 0) << unprivileged.err;
  // The control: the same environment reaches an ordinary program.
  const std::map<std::string, std::string> honoured = {{"euid", "65534"},
                                                       {"logtostderr", "1"},
                                                       {"logfile_mode", "4095"},
                                                       {"log_dir", "/etc"},
                                                       {"log_link", "/root"},
                                                       {"symbolize_stacktrace", "0"},
                                                       {"v", "9"},
                                                       {"vmodule", "x=3"},
                                                       {"user", "mallory"},
                                                       {"first_temp_dir", dir.path() + "/"}};
  EXPECT_EQ(ParseDump(unprivileged.out), honoured);

  launch.program = elevated;
  const talvik_test::ChildResult privileged =
      talvik_test::RunChild("dump_environment_readers", env, 60, launch);
  ASSERT_EQ(privileged.ExitCode(), 0) << privileged.err;
  const std::map<std::string, std::string> defaults = {{"euid", GetParam().euid},
                                                       {"logtostderr", "0"},
                                                       {"logfile_mode", "436"},
                                                       {"log_dir", ""},
                                                       {"log_link", ""},
                                                       {"symbolize_stacktrace", "1"},
                                                       {"v", "0"},
                                                       {"vmodule", ""},
                                                       {"user", GetParam().user},
                                                       {"first_temp_dir", "/tmp/"}};
  EXPECT_EQ(ParseDump(privileged.out), defaults);
}

INSTANTIATE_TEST_SUITE_P(
    Elevations, EnvironmentTest,
    testing::Values(Elevation{"SetUserId", 04755, false, "0", "root"},
                    Elevation{"SetGroupId", 02755, false, "65534", "nobody"},
                    Elevation{"FileCapability", 0755, true, "65534", "nobody"}),
    [](const testing::TestParamInfo<Elevation> &info) { return std::string(info.param.name); });

} // namespace
