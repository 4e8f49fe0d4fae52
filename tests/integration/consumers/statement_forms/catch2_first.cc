// Catch2 first, talvik after it without its short names: Catch2's CHECK,
// INFO and WARN stay Catch2's.
#include <catch2/catch.hpp>

#define TALVIK_NO_SHORT_MACROS
#include <talvik/logging.h>

TEST_CASE("Catch2 first: a failed CHECK is Catch2's soft check") {
  INFO("context from Catch2's INFO");
  CHECK(2 + 2 == 5);
  TALVIK_LOG(WARNING) << "still running after the failed Catch2 CHECK (Catch2 first)";
  TALVIK_CHECK(2 + 2 == 4);
}

TEST_CASE("Catch2 first: a failed TALVIK_CHECK ends the process") {
  TALVIK_CHECK_EQ(2 + 2, 5) << "talvik check, Catch2 first";
  WARN("not reached");
}
