// Every statement form, under both names, in one program: compiled by
// run.sh with g++ and clang++, C++14 and C++17, with and without NDEBUG, at
// -Wall -Wextra -Wpedantic -Werror, then run.
#include <talvik/logging.h>
#include <talvik/raw_logging.h>
#include <talvik/vlog_is_on.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "prefixed_forms.inc"
#include "short_forms.inc"

namespace {
class CountingSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *, const char *,
            size_t) override {
    ++count;
  }
  int count = 0;
};
} // namespace

int main(int argc, char **argv) {
  (void)argc;
  talvik::InitTalvikLogging(argv[0]);
  CountingSink sink;
  // Inputs from the command line, so that nothing folds away.
  const int n = argc > 1 ? atoi(argv[1]) : 1;
  const char *s = argc > 2 ? argv[2] : "x";
  UsePrefixedForms(n, s, &sink, talvik::WARNING);
  UseShortForms(n, s, &sink, talvik::ERROR);
  talvik::ShutdownTalvikLogging();
  printf("every statement form ran; the sink got %d messages\n", sink.count);
  return sink.count == 4 ? 0 : 1;
}
