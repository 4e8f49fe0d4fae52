/*
 * Gives tests scratch directories, captured standard error and child processes. Code that needs a
 * fresh process is registered under a mode name during static initialisation. RunChild then
 * executes the test program again with that name in TALVIK_TEST_CHILD, and the new process finds
 * the function through RunChildMainIfRequested, which has to run before the tests start. The
 * parent collects both output streams through pipes until they close or the time is up, then reaps
 * the child.
 */
#include "support/test_util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace talvik_test {

namespace {

void RemoveTree(const std::string &path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link is unlinked itself and its target stays
  // untouched.
  if (lstat(path.c_str(), &st) != 0)
    return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken permissions away from the directory; without them its entries could
    // not be listed or removed.
    chmod(path.c_str(), 0700);
    for (const std::string &name : ListDir(path))
      RemoveTree(path + "/" + name);
    // Comes after the entries because rmdir only removes an empty directory.
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

std::map<std::string, ChildMain> &ChildMains() {
  // Created on first use, because registrars in other source files may run before this file's own
  // statics are initialised.
  static std::map<std::string, ChildMain> mains;
  return mains;
}

std::string DefaultTempBase() {
  const char *base = getenv("TMPDIR");
  return base != nullptr && base[0] != '\0' ? base : "/tmp";
}

} // namespace

ScopedTempDir::ScopedTempDir() : ScopedTempDir(DefaultTempBase()) {}

ScopedTempDir::ScopedTempDir(const std::string &base) {
  std::string tmpl = base + "/talvik_test.XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

ScopedTempDir::~ScopedTempDir() { RemoveTree(path_); }

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string &path, const std::string &contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::vector<std::string> ListDir(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  // A directory that cannot be opened looks like an empty one.
  if (d == nullptr)
    return names;
  while (struct dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  }
  closedir(d);
  // readdir promises no order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> RegularFiles(const std::string &dir, const std::string &part) {
  std::vector<std::string> found;
  for (const std::string &name : ListDir(dir)) {
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        name.find(part) != std::string::npos) {
      found.push_back(name);
    }
  }
  return found;
}

std::string Env(const char *name) {
  const char *value = getenv(name);
  return value != nullptr ? value : "";
}

StderrCapture::StderrCapture() {
  // Where the run's temporary files go, as for ScopedTempDir.
  std::string tmpl = DefaultTempBase() + "/talvik_stderr.XXXXXX";
  const int fd = mkstemp(&tmpl[0]);
  if (fd < 0)
    throw std::runtime_error("mkstemp failed");
  path_ = tmpl;
  // Text buffered before the capture must still go to the old destination.
  fflush(stderr);
  saved_fd_ = dup(2);
  dup2(fd, 2);
  // Descriptor 2 now keeps the temporary file open by itself.
  close(fd);
}

StderrCapture::~StderrCapture() {
  // Flushed before the switch back, or captured text could appear on the real standard error.
  fflush(stderr);
  dup2(saved_fd_, 2);
  close(saved_fd_);
  unlink(path_.c_str());
}

std::string StderrCapture::Text() {
  fflush(stderr);
  // Reading through the path leaves the write position of descriptor 2 alone, so a test can ask
  // repeatedly while it goes on logging.
  return ReadFile(path_);
}

bool ChildResult::Exited() const { return WIFEXITED(status); }
// -1 cannot be confused with a real exit code, which lies between 0 and 255.
int ChildResult::ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
bool ChildResult::Signaled() const { return WIFSIGNALED(status); }
int ChildResult::Signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

ChildResult RunChild(const std::string &mode, const std::vector<std::string> &env,
                     int timeout_seconds) {
  return RunChild(mode, env, timeout_seconds, ChildLaunch());
}

namespace {

// Runs launch.program with `args` (argv[0] first) and the environment
// changed by `env`, as the launch says.
ChildResult RunLaunched(const ChildLaunch &launch, const std::vector<std::string> &args,
                        const std::vector<std::string> &env, int timeout_seconds) {
  // Changes go into a copy, so the test's own environment stays as it is.
  std::vector<std::string> environment;
  for (char **e = environ; *e != nullptr; ++e)
    environment.push_back(*e);
  auto drop = [&environment](const std::string &name) {
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [&name](const std::string &entry) {
                                       // The "=" is part of the comparison, so dropping FOO leaves
                                       // FOOBAR=1 in place.
                                       return entry.compare(0, name.size() + 1, name + "=") == 0;
                                     }),
                      environment.end());
  };
  for (const std::string &entry : env) {
    const size_t eq = entry.find('=');
    // The old value goes first in either case. "NAME=value" is then appended, while a bare "NAME"
    // stays unset; for repeated names the last entry wins.
    drop(entry.substr(0, eq));
    if (eq != std::string::npos)
      environment.push_back(entry);
  }

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
    throw std::runtime_error("pipe failed");
  // Empties the stdio buffers before fork duplicates them into the child.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::vector<char *> envp;
    for (std::string &entry : environment)
      envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    // The groups change first, since after setuid the process no longer has the privilege to do
    // it.
    if (launch.uid >= 0 &&
        (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(launch.gid)) != 0 ||
         setuid(static_cast<uid_t>(launch.uid)) != 0)) {
      perror("switching the child's user");
      // _exit skips the exit handlers and buffers inherited from the test process.
      _exit(126);
    }
    std::vector<std::string> arguments(args);
    std::vector<char *> argv;
    for (std::string &arg : arguments)
      argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    execve(launch.program.c_str(), argv.data(), envp.data());
    // Reached only when execve failed, as it does not return on success.
    perror(launch.program.c_str());
    _exit(127);
  }
  // While the parent held a write end, its reads would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);

  ChildResult result;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  // One deadline covers the whole run, so a child that keeps printing cannot extend it.
  const time_t deadline = time(nullptr) + timeout_seconds;
  while (open_fds > 0) {
    const int remaining = static_cast<int>(deadline - time(nullptr));
    if (remaining <= 0) {
      // A child that runs out of time therefore reports Signaled() with SIGKILL.
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, remaining * 1000) < 0 && errno != EINTR)
      break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also sets revents, and the read below then returns 0 for end of file.
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on in the same array.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (struct pollfd &p : fds) {
    if (p.fd >= 0)
      close(p.fd);
  }
  waitpid(pid, &result.status, 0);
  return result;
}

} // namespace

ChildResult RunChild(const std::string &mode, const std::vector<std::string> &env,
                     int timeout_seconds, const ChildLaunch &launch) {
  std::vector<std::string> child_env(env);
  // Added last so that it replaces a TALVIK_TEST_CHILD entry passed in `env`.
  child_env.push_back("TALVIK_TEST_CHILD=" + mode);
  return RunLaunched(launch, {"talvik_test_child"}, child_env, timeout_seconds);
}

ChildResult RunProgram(const std::string &path, const std::vector<std::string> &args,
                       const std::vector<std::string> &env, int timeout_seconds) {
  ChildLaunch launch;
  launch.program = path;
  return RunLaunched(launch, args, env, timeout_seconds);
}

ChildMainRegistrar::ChildMainRegistrar(const char *name, ChildMain main) {
  // Registering a name twice keeps the later function.
  ChildMains()[name] = main;
}

bool RunChildMainIfRequested(int *exit_code) {
  const char *mode = getenv("TALVIK_TEST_CHILD");
  if (mode == nullptr)
    return false;
  auto it = ChildMains().find(mode);
  if (it == ChildMains().end()) {
    // An unknown mode still counts as a child: returning false would make this process run the
    // whole test suite instead of failing with 125.
    fprintf(stderr, "unknown child mode %s\n", mode);
    *exit_code = 125;
    return true;
  }
  *exit_code = it->second();
  return true;
}

} // namespace talvik_test
