#include "logging/control_escape.h"

#include <stdint.h>
#include <string.h>

#include "logging/message_data.h"

namespace talvik {

namespace {

// A C1 control (U+0080 to U+009F) in UTF-8 starts at s[i]. A lead byte 0xc2
// is never itself a continuation byte, so pairs found left to right and
// right to left are the same.
inline bool IsC1Control(const unsigned char *s, size_t i, size_t n) {
  return s[i] == 0xc2 && i + 1 < n && s[i + 1] >= 0x80 && s[i + 1] <= 0x9f;
}

// Every byte that EscapedWidth widens, and the C1 lead byte.
inline bool MayNeedEscape(unsigned char c) {
  return c < 0x20 || c == '\\' || c == 0x7f || c == 0xc2;
}

// Whether any of the eight bytes may need an escape (exact: the classic
// "some byte is zero" and "some byte is below n" word tests).
inline bool WordMayNeedEscape(uint64_t w) {
  const uint64_t ones = 0x0101010101010101ull;
  const uint64_t highs = 0x8080808080808080ull;
  const uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  const uint64_t backslash = ((w ^ (ones * '\\')) - ones) & ~(w ^ (ones * '\\')) & highs;
  const uint64_t del = ((w ^ (ones * 0x7f)) - ones) & ~(w ^ (ones * 0x7f)) & highs;
  const uint64_t c1_lead = ((w ^ (ones * 0xc2)) - ones) & ~(w ^ (ones * 0xc2)) & highs;
  return (below_space | backslash | del | c1_lead) != 0;
}

// The bytes that the one-byte character c becomes.
inline size_t EscapedWidth(unsigned char c) {
  if (c == '\n' || c == '\t' || c == '\r' || c == '\\')
    return 2;
  if (c < 0x20 || c == 0x7f)
    return 4;
  return 1;
}

// The escaped length of s[0, n).
size_t EscapedLength(const unsigned char *s, size_t n) {
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (IsC1Control(s, i, n)) {
      out += 8;
      ++i;
    } else {
      out += EscapedWidth(s[i]);
    }
  }
  return out;
}

const char kHex[] = "0123456789abcdef";

inline void WriteHex(unsigned char *to, unsigned char c) {
  to[0] = '\\';
  to[1] = 'x';
  to[2] = static_cast<unsigned char>(kHex[c >> 4]);
  to[3] = static_cast<unsigned char>(kHex[c & 0xf]);
}

} // namespace

size_t EscapeControlCharacters(char *text, size_t len, size_t capacity) {
  unsigned char *const s = reinterpret_cast<unsigned char *>(text);
  const bool final_newline = len > 0 && s[len - 1] == '\n';
  size_t end = final_newline ? len - 1 : len;

  // The common case, nothing to escape, costs one plain scan.
  size_t first = 0;
  while (first + 8 <= end) {
    uint64_t word;
    memcpy(&word, s + first, 8);
    if (WordMayNeedEscape(word))
      break;
    first += 8;
  }
  while (first < end && !MayNeedEscape(s[first]))
    ++first;
  if (first == end)
    return len;
  size_t out = first + EscapedLength(s + first, end - first);
  if (out == end)
    return len;
  const bool cut = out + (final_newline ? 1 : 0) > capacity;
  if (cut) {
    // Keep the longest run of whole characters whose escapes fit.
    size_t kept = 0;
    out = 0;
    for (size_t i = 0; i < end;) {
      const size_t step = IsC1Control(s, i, end) ? 2 : 1;
      const size_t width = step == 2 ? 8 : EscapedWidth(s[i]);
      if (out + width > capacity)
        break;
      out += width;
      i += step;
      kept = i;
    }
    end = kept;
  }

  // From the back: the write position never falls behind the read
  // position, so every byte is read before anything overwrites it.
  size_t w = out;
  for (size_t r = end; r-- > 0;) {
    const unsigned char c = s[r];
    if (r > 0 && IsC1Control(s, r - 1, end)) {
      w -= 8;
      WriteHex(s + w, s[r - 1]);
      WriteHex(s + w + 4, c);
      --r;
    } else if (EscapedWidth(c) == 1) {
      s[--w] = c;
    } else if (EscapedWidth(c) == 2) {
      w -= 2;
      s[w] = '\\';
      s[w + 1] = c == '\n' ? 'n' : c == '\t' ? 't' : c == '\r' ? 'r' : '\\';
    } else {
      w -= 4;
      WriteHex(s + w, c);
    }
  }
  if (cut || !final_newline)
    return out;
  s[out] = '\n'; // out < capacity here
  return out + 1;
}

void EscapeMessageText(LogMessage::LogMessageData *data) {
  // The stream's put area ends two bytes before kMaxLogMessageLen, which
  // leaves the byte for the final newline.
  const size_t capacity = LogMessage::kMaxLogMessageLen - 2;
  const size_t prefix = data->num_prefix_chars_;
  data->num_chars_to_log_ =
      prefix + EscapeControlCharacters(data->message_text_ + prefix,
                                       data->num_chars_to_log_ - prefix, capacity - prefix);
}

} // namespace talvik
