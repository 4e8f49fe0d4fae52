// Decimal digits two at a time, for the message text's number formatters.
#ifndef TALVIK_LOGGING_DECIMAL_DIGITS_H_
#define TALVIK_LOGGING_DECIMAL_DIGITS_H_

#include <string.h>

namespace talvik {

// "00" to "99", the two digits of n at 2 * n.
inline constexpr char kDigitPairs[201] = "00010203040506070809"
                                         "10111213141516171819"
                                         "20212223242526272829"
                                         "30313233343536373839"
                                         "40414243444546474849"
                                         "50515253545556575859"
                                         "60616263646566676869"
                                         "70717273747576777879"
                                         "80818283848586878889"
                                         "90919293949596979899";

// Writes `value` in decimal so that it ends at `end`; returns its start.
inline char *PutDecimal(char *end, unsigned long long value) {
  while (value >= 100) {
    end -= 2;
    memcpy(end, kDigitPairs + 2 * (value % 100), 2);
    value /= 100;
  }
  if (value >= 10) {
    end -= 2;
    memcpy(end, kDigitPairs + 2 * value, 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

} // namespace talvik

#endif // TALVIK_LOGGING_DECIMAL_DIGITS_H_
