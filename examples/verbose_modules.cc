// Verbose logging per module. A statement's module is its source file's base
// name up to the first '.', so everything in this file is the module
// "verbose_modules".
#include <talvik/logging.h>
#include <talvik/vlog_is_on.h>

#include <stdio.h>

namespace {

void Serve(int requests) {
  VLOG(1) << "serving " << requests << " requests";
  for (int i = 1; i <= requests; ++i) {
    VLOG(2) << "request " << i;
    VLOG_EVERY_N(1, 3) << "progress: request " << i << " (occurrence " << talvik::COUNTER << ")";
  }
  VLOG_IF(1, requests > 5) << "a busy round";
  // Costly work for a verbose message goes behind VLOG_IS_ON.
  if (VLOG_IS_ON(3)) {
    long sum = 0;
    for (int i = 1; i <= requests; ++i)
      sum += i;
    VLOG(3) << "checksum " << sum;
  }
}

} // namespace

int main(int argc, char **argv) {
  (void)argc;
  // Both settings start from TREL_v and TREL_vmodule. FLAGS_vmodule is read
  // once, when the first verbose statement of the process runs.
  FLAGS_v = 0;
  FLAGS_vmodule = "verbose_*=2,net_*=3";
  FLAGS_logtostderr = true;
  talvik::InitTalvikLogging(argv[0]);

  printf("-- verbose_* at level 2\n");
  fflush(stdout);
  Serve(6);

  // A module is changed through the pattern that covers it: the call returns
  // the level that applied before, and sites already run follow at once.
  const int before = talvik::SetVLOGLevel("verbose_*", 3);
  printf("-- verbose_* raised from %d to 3\n", before);
  fflush(stdout);
  Serve(2);

  // A name that an existing pattern covers is not added: this only reports
  // that pattern's level (3) and changes nothing.
  const int reported = talvik::SetVLOGLevel("verbose_modules", 0);
  printf("-- SetVLOGLevel(\"verbose_modules\", 0) reported %d and changed nothing\n", reported);
  fflush(stdout);
  VLOG(3) << "still at level 3";

  talvik::SetVLOGLevel("verbose_*", 0);
  printf("-- verbose_* lowered to 0: no verbose output below\n");
  fflush(stdout);
  Serve(2);

  talvik::ShutdownTalvikLogging();
  return 0;
}
