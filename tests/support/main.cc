// Test programs' entry point: either a registered child mode (a fresh
// process started by RunChild) or the GoogleTest run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include "support/test_util.h"

int main(int argc, char **argv) {
  int exit_code = 0;
  if (talvik_test::RunChildMainIfRequested(&exit_code)) {
    fflush(nullptr);
    return exit_code;
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
