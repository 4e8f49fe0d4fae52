// The candidate directories for automatically named log files.

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logging/logging_directories.h"
#include "talvik/logging.h"
#include "utilities/environment.h"

namespace talvik {

namespace {

// Owned by the library; computed on first use, dropped at shutdown.
std::vector<std::string> *logging_directories_list = nullptr;

// Every set candidate up to and including the first existing directory.
void GetTempDirectories(std::vector<std::string> *list) {
  list->clear();
  using trel_internal_namespace_::EnvironmentValue;
  const char *candidates[] = {EnvironmentValue("TEST_TMPDIR"), EnvironmentValue("TMPDIR"),
                              EnvironmentValue("TMP"), "/tmp"};
  for (const char *d : candidates) {
    if (d == nullptr)
      continue;
    // An empty value names no directory; it would become "/", the root,
    // which a log file has no business in.
    if (d[0] == '\0')
      continue;
    std::string dstr = d;
    if (dstr.back() != '/')
      dstr += "/";
    list->push_back(dstr);
    struct stat statbuf;
    if (stat(d, &statbuf) == 0 && S_ISDIR(statbuf.st_mode))
      return;
  }
}

} // namespace

const std::vector<std::string> &GetLoggingDirectories() {
  if (logging_directories_list == nullptr) {
    logging_directories_list = new std::vector<std::string>;
    if (FLAGS_log_dir.empty()) {
      GetTempDirectories(logging_directories_list);
      logging_directories_list->push_back("./");
    } else {
      logging_directories_list->push_back(FLAGS_log_dir);
    }
  }
  return *logging_directories_list;
}

void GetExistingTempDirectories(std::vector<std::string> *list) {
  GetTempDirectories(list);
  std::vector<std::string>::iterator i = list->begin();
  while (i != list->end()) {
    if (access(i->c_str(), F_OK) != 0) {
      i = list->erase(i);
    } else {
      ++i;
    }
  }
}

void CreateLogDirectory(const std::string &dir) {
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string prefix = dir.substr(0, end);
    if (!prefix.empty())
      mkdir(prefix.c_str(), 0755);
    if (end == std::string::npos)
      break;
  }
}

void DeleteLoggingDirectoriesList() {
  delete logging_directories_list;
  logging_directories_list = nullptr;
}

void TestOnly_ClearLoggingDirectoriesList() {
  fprintf(stderr, "TestOnly_ClearLoggingDirectoriesList should only be called from test code.\n");
  DeleteLoggingDirectoriesList();
}

} // namespace talvik
