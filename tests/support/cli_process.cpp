#include "support/cli_process.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#endif

#include "core/paths.h"
#include "support/avi_builder.h"

namespace tolvane::test::cliproc {

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

#if defined(_WIN32)
// ---------------------------------------------------------------------------
// Windows.

std::wstring wide(const std::string& utf8) { return pathFromUtf8(utf8).wstring(); }

// One argument as the program's CommandLineToArgvW (and the C library's
// parser) will take it apart again: in quotes, with a quote escaped by a
// backslash and the backslashes in front of a quote, or of the closing
// quote, doubled.
std::wstring quoteArgument(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

// The current environment with `env` set on top, as CreateProcessW takes
// it: "NAME=value" strings one behind the other, an empty one at the end.
std::wstring environmentBlock(const Environment& env) {
    std::vector<std::wstring> vars;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* v = block; *v; v += wcslen(v) + 1) vars.emplace_back(v);
        FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : env) {
        const std::wstring key = wide(name) + L"=";
        std::erase_if(vars, [&](const std::wstring& v) {
            return v.size() >= key.size() &&
                   CompareStringOrdinal(v.c_str(), static_cast<int>(key.size()), key.c_str(),
                                        static_cast<int>(key.size()), TRUE) == CSTR_EQUAL;
        });
        vars.push_back(key + wide(value));
    }
    std::wstring out;
    for (const auto& v : vars) out += v + L'\0';
    return out + L'\0';
}

// The console of the test process, whose screen a Stream::Terminal program
// writes to. A process that Wine starts from a shell without a terminal has
// a console without a screen; it is given up for a new one.
struct Console {
    HANDLE screen = INVALID_HANDLE_VALUE;  // inheritable
    std::string unavailable;
};

const Console& console() {
    static const Console c = [] {
        Console made;
        auto usable = [](HANDLE h) {
            DWORD mode = 0;
            return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
        };
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        auto open = [&] {
            return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, OPEN_EXISTING, 0, nullptr);
        };
        made.screen = open();
        if (!usable(made.screen)) {
            if (made.screen != INVALID_HANDLE_VALUE) CloseHandle(made.screen);
            FreeConsole();
            made.screen = AllocConsole() ? open() : INVALID_HANDLE_VALUE;
        }
        if (!usable(made.screen))
            made.unavailable = "no console whose screen can be read (under Wine: no display to open it on)";
        return made;
    }();
    return c;
}

// Blanks the console's screen and puts the cursor top left.
void clearScreen(HANDLE screen) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) return;
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    FillConsoleOutputCharacterW(screen, L' ', cells, COORD{0, 0}, &done);
    SetConsoleCursorPosition(screen, COORD{0, 0});
}

// The screen's rows down to the cursor, in UTF-8.
std::string screenText(HANDLE screen) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) return {};
    std::string text;
    std::vector<wchar_t> row(static_cast<std::size_t>(info.dwSize.X));
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD n = 0;
        ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &n);
        while (n > 0 && row[n - 1] == L' ') --n;
        text += utf8FromPath(std::filesystem::path(std::wstring(row.data(), n)));
        if (y < info.dwCursorPosition.Y || n > 0) text += '\n';
    }
    while (!text.empty() && text.back() == '\n' && (text.size() < 2 || text[text.size() - 2] == '\n'))
        text.pop_back();
    return text;
}

// The handle a stream of the program gets; `captureTo` for Captured.
HANDLE streamHandle(Stream stream, const std::filesystem::path& captureTo, std::vector<HANDLE>& toClose) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE h = INVALID_HANDLE_VALUE;
    switch (stream) {
        case Stream::Captured:
            h = CreateFileW(captureTo.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            break;
        case Stream::Terminal:
            return console().screen;
        case Stream::ReaderGone: {
            HANDLE reader = nullptr;
            if (!CreatePipe(&reader, &h, &inherit, 0)) return INVALID_HANDLE_VALUE;
            CloseHandle(reader);
            break;
        }
        case Stream::Discarded:
            h = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
            break;
    }
    if (h != INVALID_HANDLE_VALUE) toClose.push_back(h);
    return h;
}

// Where the build put the program. A cross build names it by its path on
// the Linux host, which Wine shows as drive Z:.
std::filesystem::path programPath() {
    std::string path = TOLVANE_CLI;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    return pathFromUtf8(path).make_preferred();
}

CliRun runWindows(const std::vector<std::string>& args, const Options& options) {
    CliRun run;
    if ((options.out == Stream::Terminal || options.err == Stream::Terminal) &&
        !console().unavailable.empty())
        return run;
    TempDir capture;  // outside cwd, so that the run's directory holds only what it made
    std::vector<HANDLE> toClose;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    startup.hStdInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr);
    toClose.push_back(startup.hStdInput);
    startup.hStdOutput = streamHandle(options.out, capture / "out", toClose);
    startup.hStdError = streamHandle(options.err, capture / "err", toClose);
    if (options.out == Stream::Terminal || options.err == Stream::Terminal) clearScreen(console().screen);

    const std::filesystem::path program = programPath();
    std::wstring commandLine = quoteArgument(program.wstring());
    for (const auto& a : args) commandLine += L" " + (options.shell ? wide(a) : quoteArgument(wide(a)));
    // cmd.exe /s /c takes off the outer quotes and runs the rest as typed.
    if (options.shell) commandLine = L"cmd.exe /d /s /c \"" + commandLine + L"\"";
    std::wstring environment = environmentBlock(options.env);
    const std::wstring cwd = options.cwd.wstring();
    PROCESS_INFORMATION child{};
    // Wine, on a loaded machine, now and then fails to start a process at
    // all: a few tries before the run counts as not started (status -1,
    // the system's error code on standard error).
    BOOL started = FALSE;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) Sleep(250);
        started = CreateProcessW(options.shell ? nullptr : program.c_str(), commandLine.data(), nullptr, nullptr,
                                 TRUE, CREATE_UNICODE_ENVIRONMENT, environment.data(), cwd.c_str(), &startup,
                                 &child);
        if (!started) startError = GetLastError();
    }
    for (HANDLE h : toClose) CloseHandle(h);
    if (!started) {
        run.err = "CreateProcessW failed: error " + std::to_string(startError);
        return run;
    }
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(child.hProcess, &code)) run.status = static_cast<int>(code);
    CloseHandle(child.hProcess);
    if (options.out == Stream::Captured) run.out = slurp(capture / "out");
    if (options.err == Stream::Captured) run.err = slurp(capture / "err");
    if (options.out == Stream::Terminal || options.err == Stream::Terminal)
        run.terminal = screenText(console().screen);
    return run;
}

#else
// ---------------------------------------------------------------------------
// POSIX.

int waitStatus(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// Fills the pipe's write end until a write would block; returns the bytes put in.
std::size_t fillPipe(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::size_t total = 0;
    const std::string block(4096, '#');
    for (std::size_t size : {std::size_t{4096}, std::size_t{1}}) {
        for (;;) {
            const ssize_t n = write(fd, block.data(), size);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
    }
    fcntl(fd, F_SETFL, flags);
    return total;
}

// True once the child sleeps in write(1, ...); false if it is gone.
bool waitUntilBlockedOnStdout(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    const std::string blocked = std::to_string(SYS_write) + " 0x1 ";
    for (int i = 0; i < 2000; ++i) {
        std::ifstream in(path);
        if (!in) {
            // No way to look: give the child ample time to get there.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            return true;
        }
        std::string line;
        std::getline(in, line);
        if (line.rfind(blocked, 0) == 0) return true;
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string readAll(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// The descriptor a stream of the program gets (-1 if it cannot be had);
// `terminal` for Terminal.
int streamFd(Stream stream, const std::filesystem::path& captureTo, int terminal) {
    switch (stream) {
        case Stream::Captured:
            return ::open(captureTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        case Stream::Terminal:
            return terminal;
        case Stream::ReaderGone: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
            ::close(fds[0]);
            return fds[1];
        }
        case Stream::Discarded:
            return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    return -1;
}

CliRun runPosix(const std::vector<std::string>& args, const Options& options) {
    CliRun run;
    TempDir capture;  // outside cwd, so that the run's directory holds only what it made

    // A new pseudo-terminal, opened on both sides before the fork, so that
    // it is never without a holder until the child ends (a read of the
    // master then reports the end).
    int master = -1, slave = -1;
    if (options.out == Stream::Terminal || options.err == Stream::Terminal) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        const char* name =
            master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
        slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = options.columns;
        if (slave < 0 || (options.columns > 0 && ::ioctl(slave, TIOCSWINSZ, &size) != 0)) {
            if (slave >= 0) ::close(slave);
            if (master >= 0) ::close(master);
            return run;
        }
    }
    // With a stop signal, standard output is a pipe that the child finds
    // full, so that its first line holds it up.
    int stopPipe[2] = {-1, -1};
    std::size_t filler = 0;
    if (options.stopSignal != 0) {
        if (::pipe2(stopPipe, O_CLOEXEC) != 0) return run;
        filler = fillPipe(stopPipe[1]);
    }
    const int outFd = options.stopSignal != 0 ? stopPipe[1] : streamFd(options.out, capture / "out", slave);
    const int errFd = streamFd(options.err, capture / "err", slave);

    const std::string program = TOLVANE_CLI;
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
        if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) _exit(127);
        if (::chdir(options.cwd.c_str()) != 0) _exit(127);
        if (options.shell) {
            std::string command = "'" + program + "'";
            for (const auto& a : args) command += " " + a;
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::vector<char*> argv;
        std::string name = program;
        argv.push_back(name.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    for (int fd : {outFd, errFd})
        if (fd >= 0 && fd != slave) ::close(fd);
    if (slave >= 0) ::close(slave);

    if (options.stopSignal != 0) {
        if (waitUntilBlockedOnStdout(pid)) {
            ::kill(pid, options.stopSignal);
        } else {
            run.out = "(the child never blocked on its output)";
        }
        const std::string text = readAll(stopPipe[0]);
        ::close(stopPipe[0]);
        if (run.out.empty()) run.out = text.substr(std::min(filler, text.size()));
    }
    if (master >= 0) {
        // Drain the terminal while the child writes; a read fails (EIO) once
        // the child has exited and no one holds the terminal open any more.
        run.terminal = readAll(master);
        ::close(master);
    }
    run.status = waitStatus(pid);
    if (options.out == Stream::Captured && options.stopSignal == 0) run.out = slurp(capture / "out");
    if (options.err == Stream::Captured) run.err = slurp(capture / "err");
    return run;
}
#endif

}  // namespace

CliRun runCli(const std::vector<std::string>& args, const Options& asked) {
    // The texts the tests spell out are the default language's, whatever
    // the locale of the machine (or, under Wine, the UI language) they run
    // on; a test of the language choice sets TOLVANE_LANG itself, later in
    // the list, which wins.
    Options options = asked;
    options.env.insert(options.env.begin(), {"TOLVANE_LANG", "C"});
#if defined(_WIN32)
    return runWindows(args, options);
#else
    return runPosix(args, options);
#endif
}

CliRun runCli(const std::vector<std::string>& args, const std::filesystem::path& cwd,
              const Environment& env) {
    Options options;
    options.cwd = cwd;
    options.env = env;
    return runCli(args, options);
}

std::string terminalUnavailable() {
#if defined(_WIN32)
    return console().unavailable;
#else
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return "no pseudo-terminal here";
    ::close(master);
    return "";
#endif
}

std::string stopSignalUnavailable() {
#if defined(_WIN32)
    return "Windows has no signal for another process, and a console's Ctrl-C cannot be timed against the "
           "program's first line (StopSignalDuringARun covers the console events)";
#else
    return "";
#endif
}

}  // namespace tolvane::test::cliproc
