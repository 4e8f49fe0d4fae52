// Doubles streamed into a message read exactly as printf's %.*g writes
// them, at every precision, where rounding is hardest.

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "talvik/logging.h"

namespace {

TEST(DoubleFormatTest, RandomDoublesAtEveryPrecisionMatchPrintf) {
  std::mt19937_64 rng(20261220);
  std::vector<double> values;
  for (int i = 0; i < 3000; ++i) {
    uint64_t bits = rng();
    double d;
    memcpy(&d, &bits, sizeof(d));
    if (isfinite(d))
      values.push_back(d);
    values.push_back(static_cast<double>(rng() % 100000000) /
                     pow(10.0, static_cast<int>(rng() % 12)));
    values.push_back(0.25 * i);
  }
  // Around powers of ten and rounding midpoints, where rounding goes wrong.
  for (int x = -6; x <= 17; ++x) {
    const double p = pow(10.0, x);
    for (double base : {p, 0.5 * p, 2.5 * p, 9.9999995 * p, 9.999995 * p, 0.99999995 * p}) {
      double d = base;
      for (int i = 0; i < 3; ++i) {
        values.push_back(d);
        d = nextafter(d, 0.0);
      }
    }
  }
  for (int precision = 0; precision <= 17; ++precision) {
    for (double v : values) {
      std::vector<std::string> saved;
      {
        talvik::LogMessage message("file.cc", -1, talvik::INFO, &saved);
        message.log_stream().precision(precision);
        message.log_stream() << v;
      }
      char want[64];
      snprintf(want, sizeof(want), "%.*g", precision, v);
      ASSERT_EQ(saved[0], want) << "precision " << precision;
    }
  }
}

} // namespace
