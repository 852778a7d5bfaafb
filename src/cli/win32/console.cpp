// The command line's arguments and text output on Windows: arguments come
// from the UTF-16 command line, and a console is written UTF-16 through
// WriteConsoleW.

// (windows.h first: shellapi.h needs its definitions.)
// clang-format off
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <string>

#include "cli/console_native.h"
#include "cli/file_args.h"
#include "cli/output.h"
#include "cli/progress.h"

namespace tolvane::cli {

namespace {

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

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        std::vector<std::string> args;
        for (int i = 1; i < count; ++i) args.push_back(utf8FromUtf16(wide[i]));
        LocalFree(wide);
        return args;
    }
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void setUpStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// cmd.exe and PowerShell pass `*.avi` on as typed, and the C run time
// here does not expand it either.
bool expandsWildcardsItself() { return true; }

// Not _isatty: it holds the null device and a serial port for terminals.
bool isTerminal(std::FILE* stream) { return consoleOf(stream) != nullptr; }

std::size_t terminalColumns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!GetConsoleScreenBufferInfo(handle, &info)) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

namespace native {

bool writeConsole(std::FILE* to, std::string_view text) {
    HANDLE console = consoleOf(to);
    if (!console) return false;
    std::fflush(to);  // whatever went through the stream comes first
    const std::wstring wide = utf16FromUtf8(text);
    DWORD written = 0;
    // A console that refuses: the bytes go through the stream after all,
    // and a failure there is noted as for any stream.
    return WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
}

}  // namespace native

}  // namespace tolvane::cli
