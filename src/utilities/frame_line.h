// One line of a stack report: "<prefix>@ <pc> <symbol>  [<module>]\n".
#ifndef TALVIK_UTILITIES_FRAME_LINE_H_
#define TALVIK_UTILITIES_FRAME_LINE_H_

namespace talvik {
namespace trel_internal_namespace_ {

// The two reports write their frame lines a little differently, and their
// readers see both forms: a stack dump writes a null pc as "(nil)" and two
// spaces before the symbol (printf's %p), the signal report "0x0" and one.
enum class FrameLineForm { kStackDump, kSignalReport };

// Async-signal-safe: stack buffers, Symbolize and DescribeElfModule only.
// Writes the line of the frame at `pc` into `buf` (no terminating NUL; text
// that does not fit is dropped) and returns its length. The symbol is left
// out unless `symbolize`; the module is added when FLAGS_log_frame_modules.
int FormatFrameLine(char *buf, int size, const char *prefix, void *pc, bool symbolize,
                    FrameLineForm form);

} // namespace trel_internal_namespace_
} // namespace talvik

#endif // TALVIK_UTILITIES_FRAME_LINE_H_
