// The command line's arguments and text output on POSIX systems, where
// arguments arrive as UTF-8 bytes and a terminal reads UTF-8.
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/console_native.h"
#include "cli/file_args.h"
#include "cli/output.h"
#include "cli/progress.h"

namespace tolvane::cli {

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void setUpStandardStreams() {}

// The shell has expanded them.
bool expandsWildcardsItself() { return false; }

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

std::size_t terminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

namespace native {

// A terminal takes the UTF-8 bytes as they are.
bool writeConsole(std::FILE*, std::string_view) { return false; }

}  // namespace native

}  // namespace tolvane::cli
