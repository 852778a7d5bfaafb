#include "cli/output.h"

#include <cstdarg>

#if defined(_WIN32)
// (windows.h first: shellapi.h needs its definitions.)
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace tolvane::cli {

namespace {

#if defined(_WIN32)
// The console behind a stream, if it writes to one.
HANDLE consoleOf(std::FILE* stream) {
    const intptr_t os = _get_osfhandle(_fileno(stream));
    const auto handle = reinterpret_cast<HANDLE>(os);
    DWORD mode = 0;
    if (os == -1 || !GetConsoleMode(handle, &mode)) return nullptr;
    return handle;
}

// Invalid UTF-8 becomes U+FFFD (the system's conversion does that).
std::wstring utf16FromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string utf8FromUtf16(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
    utf8.pop_back();  // the terminating NUL
    return utf8;
}
#endif

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
#if defined(_WIN32)
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i) args.push_back(utf8FromUtf16(wide[i]));
        LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void setUpStandardStreams() {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
}

void writeText(std::FILE* to, std::string_view text) {
    if (text.empty() || std::ferror(to)) return;
#if defined(_WIN32)
    if (HANDLE console = consoleOf(to)) {
        std::fflush(to);  // whatever went through the stream comes first
        const std::wstring wide = utf16FromUtf8(text);
        DWORD written = 0;
        if (WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return;
        // A console that refuses: the bytes go through the stream after all,
        // and a failure there is noted as for any stream.
    }
#endif
    std::fwrite(text.data(), 1, text.size(), to);
}

void say(std::FILE* to, const char* format, ...) {
    if (std::ferror(to)) return;
    va_list args;
    va_start(args, format);
    va_list again;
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

bool isTerminal(std::FILE* stream) {
#if defined(_WIN32)
    // Not _isatty: it holds the null device and a serial port for terminals.
    return consoleOf(stream) != nullptr;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

}  // namespace tolvane::cli
