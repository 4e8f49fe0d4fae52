// talvik first without its short names, then Catch2 (whose main is here):
// both libraries' CHECK keep their own meaning in one file.
#define TALVIK_NO_SHORT_MACROS
#include <talvik/logging.h>

#define CATCH_CONFIG_MAIN
#include <catch2/catch.hpp>

TEST_CASE("talvik first: a failed CHECK is Catch2's soft check") {
  CHECK(1 == 2);
  TALVIK_LOG(INFO) << "still running after the failed Catch2 CHECK (talvik first)";
  CHECK(1 == 1);
  TALVIK_CHECK(1 == 1) << "holds";
}

TEST_CASE("talvik first: a failed TALVIK_CHECK ends the process") {
  TALVIK_CHECK(1 == 2) << "talvik check, talvik first";
  WARN("not reached");
}
