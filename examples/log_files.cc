// Log files: where they go, how they are named, and how a program steers
// them. Works in a fresh directory under /tmp, lists what it wrote, and
// removes it again unless run with --keep.
#include <talvik/logging.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> List(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (const struct dirent *entry = readdir(d)) {
      if (entry->d_name[0] != '.')
        names.push_back(entry->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void Show(const std::string &dir) {
  for (const std::string &name : List(dir)) {
    const std::string path = dir + "/" + name;
    char target[512];
    const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
    if (n >= 0) {
      target[n] = '\0';
      printf("  %s -> %s\n", name.c_str(), target);
    } else {
      struct stat st;
      stat(path.c_str(), &st);
      printf("  %s (%lld bytes)\n", name.c_str(), static_cast<long long>(st.st_size));
    }
  }
}

// A file of `bytes` bytes of text, for the truncation below.
void WriteFile(const std::string &path, long long bytes) {
  FILE *f = fopen(path.c_str(), "w");
  for (long long i = 0; i < bytes; i += 64)
    fprintf(f, "%063lld\n", i);
  fclose(f);
}

} // namespace

int main(int argc, char **argv) {
  const bool keep = argc > 1 && strcmp(argv[1], "--keep") == 0;
  char dir_template[] = "/tmp/talvik-example-XXXXXX";
  const std::string dir = mkdtemp(dir_template);

  // Settings for log files; they must be set before the first file opens.
  FLAGS_log_dir = dir;
  FLAGS_max_log_size = 10; // megabytes; then a new file begins
  FLAGS_logbufsecs = 0;    // write INFO lines through at once
  talvik::InitTalvikLogging(argv[0]);

  // WARNING files get a name of their own, ERROR files none at all, and the
  // link to the newest INFO file is called current.INFO.
  talvik::SetLogDestination(talvik::WARNING, (dir + "/warnings-").c_str());
  talvik::SetLogDestination(talvik::ERROR, "");
  talvik::SetLogSymlink(talvik::INFO, "current");

  LOG(INFO) << "INFO lines go to the INFO file only";
  LOG(WARNING) << "WARNING lines go to the WARNING and INFO files";
  LOG(ERROR) << "ERROR lines go to the WARNING and INFO files here, and to stderr";
  talvik::FlushLogFiles(talvik::INFO);

  printf("%s holds:\n", dir.c_str());
  Show(dir);

  // Cut a file that grew beyond 2 MiB down to its last 1 MiB.
  const std::string big = dir + "/service.out";
  WriteFile(big, 3 << 20);
  talvik::TruncateLogFile(big.c_str(), 2 << 20, 1 << 20);
  struct stat st;
  stat(big.c_str(), &st);
  printf("service.out truncated to %lld bytes\n", static_cast<long long>(st.st_size));

  // From here on every message goes to standard error, none to files.
  talvik::LogToStderr();
  LOG(INFO) << "to standard error only";

  talvik::ShutdownTalvikLogging();
  if (!keep) {
    for (const std::string &name : List(dir))
      unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
  }
  return 0;
}
