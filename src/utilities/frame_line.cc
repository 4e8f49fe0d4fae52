// The frame lines of the stack dumps and of the failure signal report.

#include "utilities/frame_line.h"

#include <stdint.h>
#include <string.h>

#include "elf_symbols.h"
#include "talvik/logging.h"
#include "talvik/symbolize.h"
#include "utilities/minimal_formatter.h"

namespace talvik {
namespace trel_internal_namespace_ {

namespace {

// "0x" and sixteen hexadecimal digits.
const int kPointerFieldWidth = 2 + 2 * sizeof(void *);

// A return address may already lie in the next function when the call was
// its caller's last instruction; one byte back is always inside the call.
// Integer arithmetic: the signal report's pc line passes null.
void *InsideCall(void *pc) { return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(pc) - 1); }

// Async-signal-safe: writes only into the formatter's buffer.
void AppendPc(MinimalFormatter *formatter, void *pc, FrameLineForm form) {
  if (pc == nullptr && form == FrameLineForm::kStackDump) {
    // printf's %p, which the stack dump's lines have always followed.
    static const char kNil[] = "(nil)";
    const int pad = kPointerFieldWidth - static_cast<int>(sizeof(kNil) - 1);
    for (int i = 0; i < pad; ++i)
      formatter->AppendString(" ");
    formatter->AppendString(kNil);
    return;
  }
  formatter->AppendHexWithPadding(reinterpret_cast<uintptr_t>(pc), kPointerFieldWidth);
}

} // namespace

int FormatFrameLine(char *buf, int size, const char *prefix, void *pc, bool symbolize,
                    FrameLineForm form) {
  const char *symbol = "(unknown)";
  char symbolized[1024];
  if (symbolize && Symbolize(InsideCall(pc), symbolized, sizeof(symbolized)))
    symbol = symbolized;
  char module[1024];
  const bool with_module =
      FLAGS_log_frame_modules && DescribeElfModule(InsideCall(pc), module, sizeof(module));

  MinimalFormatter formatter(buf, size);
  formatter.AppendString(prefix);
  formatter.AppendString("@ ");
  AppendPc(&formatter, pc, form);
  if (symbolize) {
    formatter.AppendString(form == FrameLineForm::kStackDump ? "  " : " ");
    formatter.AppendString(symbol);
  }
  if (with_module) {
    formatter.AppendString("  [");
    formatter.AppendString(module);
    formatter.AppendString("]");
  }
  formatter.AppendString("\n");
  return formatter.num_bytes_written();
}

} // namespace trel_internal_namespace_
} // namespace talvik
