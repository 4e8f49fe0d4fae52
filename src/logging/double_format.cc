// Doubles as printf's "C" locale text, by exact integer arithmetic on the
// binary value where that is cheaper than a general conversion.

#include "logging/double_format.h"

#include "logging/decimal_digits.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <ios>
#include <system_error>

namespace talvik {

namespace {

typedef unsigned __int128 uint128;

const uint64_t kPowersOfTen[] = {1ULL,
                                 10ULL,
                                 100ULL,
                                 1000ULL,
                                 10000ULL,
                                 100000ULL,
                                 1000000ULL,
                                 10000000ULL,
                                 100000000ULL,
                                 1000000000ULL,
                                 10000000000ULL,
                                 100000000000ULL,
                                 1000000000000ULL,
                                 10000000000000ULL,
                                 100000000000000ULL,
                                 1000000000000000ULL,
                                 10000000000000000ULL,
                                 100000000000000000ULL,
                                 1000000000000000000ULL,
                                 10000000000000000000ULL};

// m * 2^e * 10^k rounded to an integer, ties to even, computed exactly; 0
// when the operands leave the range where 128 bits are enough.
uint64_t ScaleAndRound(uint64_t m, int e, int k) {
  if (k > 19 || k < -19 || e > 10 || e < -80 || (k < 0 && e < -60))
    return 0;
  uint128 q, r, divisor;
  if (k >= 0) {
    const uint128 n = static_cast<uint128>(m) * kPowersOfTen[k];
    if (e >= 0)
      return static_cast<uint64_t>(n << e);
    divisor = static_cast<uint128>(1) << -e;
    q = n >> -e;
    r = n & (divisor - 1);
  } else {
    uint128 n = m;
    divisor = kPowersOfTen[-k];
    if (e >= 0) {
      n <<= e;
    } else {
      divisor <<= -e;
    }
    q = n / divisor;
    r = n % divisor;
  }
  const uint128 twice = r * 2;
  if (twice > divisor || (twice == divisor && (q & 1) != 0))
    ++q;
  return static_cast<uint64_t>(q);
}

// printf's %.*g for a normal double of moderate size (1e-5 <= |d| < 1e17)
// and a precision up to 15, by exact integer arithmetic on the binary value:
// no floating-point rounding can creep in. Returns -1 outside that range.
int FormatGeneral(double value, int precision, char *buf, size_t size) {
  const double magnitude_value = fabs(value);
  if (precision > 15 || !(magnitude_value >= 1e-5 && magnitude_value < 1e17))
    return -1;
  uint64_t bits;
  memcpy(&bits, &value, sizeof(bits));
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
  const uint64_t m = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
  const int e = biased_exponent - 1075; // value = m * 2^e
  // |value| lies in [2^(b-1), 2^b): its decimal exponent is floor((b-1) log10 2)
  // or one more.
  const int b = e + 53;
  int exponent = (b - 1) >= 0 ? ((b - 1) * 78913) >> 18 : -((-(b - 1) * 78913 + 262143) >> 18);
  const uint64_t low = kPowersOfTen[precision - 1], high = kPowersOfTen[precision];
  uint64_t q = ScaleAndRound(m, e, precision - 1 - exponent);
  if (q >= high) {
    ++exponent;
    q = ScaleAndRound(m, e, precision - 1 - exponent);
  }
  if (q == high) { // rounded up to the next power of ten
    ++exponent;
    q = low;
  }
  if (q < low || q >= high)
    return -1;

  // q has exactly `precision` digits.
  char digits[24];
  PutDecimal(digits + precision, q);
  int num_digits = precision;
  while (num_digits > 1 && digits[num_digits - 1] == '0')
    --num_digits;

  // The text is at most 22 bytes ("-d.dddddddddddddde-dd").
  if (size < 24)
    return -1;
  char *o = buf;
  if (value < 0)
    *o++ = '-';
  if (exponent >= -4 && exponent < precision) {
    if (exponent >= 0) {
      for (int i = 0; i <= exponent; ++i)
        *o++ = i < num_digits ? digits[i] : '0';
      if (num_digits > exponent + 1) {
        *o++ = '.';
        for (int i = exponent + 1; i < num_digits; ++i)
          *o++ = digits[i];
      }
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int i = 0; i < -exponent - 1; ++i)
        *o++ = '0';
      for (int i = 0; i < num_digits; ++i)
        *o++ = digits[i];
    }
  } else {
    *o++ = digits[0];
    if (num_digits > 1) {
      *o++ = '.';
      for (int i = 1; i < num_digits; ++i)
        *o++ = digits[i];
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    *o++ = static_cast<char>('0' + magnitude / 10 % 10);
    *o++ = static_cast<char>('0' + magnitude % 10);
  }
  return static_cast<int>(o - buf);
}

} // namespace

int FormatDoubleAsPrintf(const std::ios_base &io, double value, char *buf, size_t size) {
  const std::ios_base::fmtflags flags = io.flags();
  if ((flags & (std::ios_base::showpos | std::ios_base::showpoint | std::ios_base::uppercase)) !=
          0 ||
      !isfinite(value)) {
    return -1;
  }
  const std::ios_base::fmtflags floatfield = flags & std::ios_base::floatfield;
  std::chars_format format;
  if (floatfield == std::ios_base::fixed) {
    format = std::chars_format::fixed;
  } else if (floatfield == std::ios_base::scientific) {
    format = std::chars_format::scientific;
  } else if (floatfield == std::ios_base::fmtflags()) {
    format = std::chars_format::general;
  } else {
    return -1; // hexfloat
  }
  // The standard facet's own rule for a negative precision.
  const std::streamsize precision = io.precision() < 0 ? 6 : io.precision();
  if (precision > 100)
    return -1;
  if (format == std::chars_format::general) {
    // %g counts a precision of 0 as 1.
    const int len =
        FormatGeneral(value, precision == 0 ? 1 : static_cast<int>(precision), buf, size);
    if (len >= 0)
      return len;
  }
  const std::to_chars_result result =
      std::to_chars(buf, buf + size, value, format, static_cast<int>(precision));
  if (result.ec != std::errc())
    return -1;
  return static_cast<int>(result.ptr - buf);
}

} // namespace talvik
