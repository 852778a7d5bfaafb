/*
 * Writes UTF-8 text to a stream: writeText offers it to native::writeConsole first and sends bytes
 * with fwrite only when that declines, and say formats printf-style into writeText. Both do
 * nothing once the stream's error flag is set.
 */
#include "cli/output.h"

#include <cstdarg>

#include "cli/console_native.h"

namespace tolvane::cli {

void writeText(std::FILE* to, std::string_view text) {
    if (text.empty() || std::ferror(to)) return;
    if (native::writeConsole(to, text)) return;
    std::fwrite(text.data(), 1, text.size(), to);
}

void say(std::FILE* to, const char* format, ...) {
    if (std::ferror(to)) return;
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a copy is kept for the second pass when the text needs
    // more than 512 bytes.
    va_copy(again, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(again);
        writeText(to, std::string_view(small, static_cast<std::size_t>(n)));
        return;
    }
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    writeText(to, text);
}

}  // namespace tolvane::cli
