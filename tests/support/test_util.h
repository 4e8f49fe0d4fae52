// Helpers shared by the test programs: temporary directories, captured
// standard error, and re-executed children with a prepared environment.
#ifndef TALVIK_TESTS_SUPPORT_TEST_UTIL_H_
#define TALVIK_TESTS_SUPPORT_TEST_UTIL_H_

#include <string>
#include <vector>

namespace talvik_test {

// A fresh directory, removed with its contents on destruction.
class ScopedTempDir {
public:
  ScopedTempDir();
  // Inside `base` instead of $TMPDIR or /tmp (to test on another filesystem).
  explicit ScopedTempDir(const std::string &base);
  ~ScopedTempDir();
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &contents);
// Names in `dir` (not "." or ".."), sorted.
std::vector<std::string> ListDir(const std::string &dir);
// Regular files (not links) of `dir` whose names contain `part`, sorted.
std::vector<std::string> RegularFiles(const std::string &dir, const std::string &part);
// The variable's value, or "" when it is not set.
std::string Env(const char *name);

// Redirects file descriptor 2 into a temporary file while alive.
class StderrCapture {
public:
  StderrCapture();
  ~StderrCapture();
  // Everything written to fd 2 so far (flushes stderr first).
  std::string Text();

private:
  int saved_fd_;
  std::string path_;
};

// What the library writes once per process to standard error when a
// message comes before initialisation.
constexpr char kBeforeInitWarning[] =
    "WARNING: Logging before InitTalvikLogging() is written to STDERR\n";

// Standard error of `body`, without the once-per-process warning line.
template <typename Body> std::string LoggedBy(Body body) {
  StderrCapture capture;
  body();
  std::string text = capture.Text();
  const size_t warning = text.find(kBeforeInitWarning);
  if (warning != std::string::npos)
    text.erase(warning, sizeof(kBeforeInitWarning) - 1);
  return text;
}

struct ChildResult {
  int status = 0; // as from waitpid
  std::string out;
  std::string err;
  bool Exited() const;
  int ExitCode() const;
  bool Signaled() const;
  int Signal() const;
};

// Runs the child main registered under `mode` in a fresh process of this
// test program. `env` entries are "NAME=value" to set or "NAME" to unset.
ChildResult RunChild(const std::string &mode, const std::vector<std::string> &env = {},
                     int timeout_seconds = 120);

// Which program a child runs and as whom: a copy of the test program (for
// example one made set-user-id) and a user and group to switch to, with no
// supplementary groups, before the exec. -1 keeps the test's own.
struct ChildLaunch {
  std::string program = "/proc/self/exe";
  int uid = -1;
  int gid = -1;
};
ChildResult RunChild(const std::string &mode, const std::vector<std::string> &env,
                     int timeout_seconds, const ChildLaunch &launch);

// Runs the program at `path` with `args` (the first is its argv[0]) and the
// test's environment changed as for RunChild.
ChildResult RunProgram(const std::string &path, const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {}, int timeout_seconds = 120);

typedef int (*ChildMain)();
struct ChildMainRegistrar {
  ChildMainRegistrar(const char *name, ChildMain main);
};

// Runs the registered child main named by TALVIK_TEST_CHILD, if any; returns
// false when this process is not such a child.
bool RunChildMainIfRequested(int *exit_code);

} // namespace talvik_test

// Defines the body of a child process mode:
//   TALVIK_CHILD_MAIN(dump_settings) { ...; return 0; }
#define TALVIK_CHILD_MAIN(name)                                                                    \
  static int talvik_child_main_##name();                                                           \
  static ::talvik_test::ChildMainRegistrar talvik_child_registrar_##name(                          \
      #name, talvik_child_main_##name);                                                            \
  static int talvik_child_main_##name()

#endif // TALVIK_TESTS_SUPPORT_TEST_UTIL_H_
