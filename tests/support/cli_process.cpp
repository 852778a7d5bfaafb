#include "support/cli_process.h"

#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

#include "support/avi_builder.h"

namespace tolvane::test::cliproc {

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

#ifndef _WIN32
// Child side: cwd, stdout to a file, stderr to errFd, then exec the binary.
[[noreturn]] void execCli(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::filesystem::path& outPath, int errFd) {
    const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (outFd < 0) _exit(127);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    execCliIn(args, cwd);
}

int waitStatus(pid_t pid) {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}
#endif

}  // namespace

#ifndef _WIN32
void execCliIn(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    if (::chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    std::string program = TOLVANE_CLI;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
}
#endif

CliRun runCli(const std::vector<std::string>& args, const std::filesystem::path& cwd,
              const Environment& env) {
    CliRun run;
#ifdef _WIN32
    (void)args;
    (void)cwd;
    (void)env;
#else
    TempDir capture;  // outside cwd, so that the run's directory holds only what it made
    const auto outPath = capture / "out";
    const auto errPath = capture / "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (errFd < 0) _exit(127);
        execCli(args, cwd, outPath, errFd);
    }
    run.status = waitStatus(pid);
    run.out = slurp(outPath);
    run.err = slurp(errPath);
#endif
    return run;
}

CliRun runCliOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                        bool& available, unsigned short columns) {
    CliRun run;
    available = false;
#ifdef _WIN32
    (void)args;
    (void)cwd;
    (void)columns;
#else
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (master >= 0) ::close(master);
        return run;
    }
    const char* slaveName = ::ptsname(master);
    if (!slaveName) {
        ::close(master);
        return run;
    }
    // Opened before the fork, so that the terminal is never without a holder
    // until the child ends (a master read then reports the end).
    const int slave = ::open(slaveName, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        ::close(master);
        return run;
    }
    if (columns > 0) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        if (::ioctl(slave, TIOCSWINSZ, &size) != 0) {
            ::close(slave);
            ::close(master);
            return run;
        }
    }
    available = true;
    TempDir capture;
    const auto outPath = capture / "out";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        execCli(args, cwd, outPath, slave);
    }
    ::close(slave);
    // Drain the terminal while the child writes; a read fails (EIO) once the
    // child has exited and no one holds the terminal open any more.
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            run.err.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(master);
    run.status = waitStatus(pid);
    run.out = slurp(outPath);
#endif
    return run;
}

}  // namespace tolvane::test::cliproc
