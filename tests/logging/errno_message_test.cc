// Errno messages and error texts.

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

// The streamed expression sets errno to EACCES, yet the line must end with the text and number of
// ENOENT, which was set before the statement.
TEST(ErrnoMessageTest, AppendsTextAndNumberOfErrnoAtConstruction) {
  FLAGS_log_prefix = false;
  talvik_test::StderrCapture capture;
  errno = ENOENT;
  PLOG(ERROR) << "open failed" << (errno = EACCES, "");
  errno = 0;
  PLOG_IF(WARNING, true) << "conditional";
  PLOG_IF(WARNING, false) << "skipped";
  // The flag is shared by all tests in the process, so it is put back before the checks.
  FLAGS_log_prefix = true;
  const std::string err = capture.Text();
  EXPECT_THAT(err, testing::HasSubstr("open failed: " + talvik::StrError(ENOENT) + " [2]\n"));
  EXPECT_THAT(err, testing::HasSubstr("conditional: " + talvik::StrError(0) + " [0]\n"));
  EXPECT_THAT(err, testing::Not(testing::HasSubstr("skipped")));
}

// A null buffer or a zero length must give -1 with errno set to EINVAL.
TEST(ErrnoMessageTest, PosixStrerrorContract) {
  char buf[100];
  errno = 0;
  EXPECT_EQ(talvik::posix_strerror_r(ENOENT, nullptr, 10), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(talvik::posix_strerror_r(ENOENT, buf, 0), -1);
  EXPECT_EQ(errno, EINVAL);

  errno = 1234;
  ASSERT_EQ(talvik::posix_strerror_r(ENOENT, buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, strerror(ENOENT));
  EXPECT_EQ(errno, 1234); // unchanged by a successful call

  char one[1] = {'x'};
  talvik::posix_strerror_r(ENOENT, one, 1);
  EXPECT_EQ(one[0], '\0');

  // A short buffer still ends in a NUL within its length.
  char small[8];
  // Filled with 'x' so that a NUL found afterwards was put there by the call.
  memset(small, 'x', sizeof(small));
  if (talvik::posix_strerror_r(ENOENT, small, sizeof(small)) == 0) {
    EXPECT_EQ(small[7], '\0');
  } else {
    EXPECT_EQ(small[0], '\0');
  }
}

// C libraries differ on unknown numbers, so either the system's text or the "Error number" text is
// accepted.
TEST(ErrnoMessageTest, StrErrorOfUnknownNumber) {
  const std::string text = talvik::StrError(98765);
  EXPECT_TRUE(text == strerror(98765) || text == "Error number 98765") << text;
  EXPECT_EQ(talvik::StrError(EACCES), strerror(EACCES));
}

} // namespace
