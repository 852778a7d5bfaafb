#include "support/shell.h"

#include <cstdio>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace tolvane::test {

Captured shell(const std::string& command) {
    Captured c;
#if defined(_WIN32)
    std::FILE* p = _popen((command + " 2>&1").c_str(), "rb");
#else
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
#endif
    if (!p) return c;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) c.output.append(buf, n);
#if defined(_WIN32)
    c.status = _pclose(p);
#else
    const int raw = pclose(p);
    c.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    return c;
}

std::string quote(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string ffmpegUnavailable() {
#if defined(_WIN32)
    return "ffmpeg is not run by the tests of a Windows build (under Wine it cannot run at all)";
#else
    static const bool have = shell("ffmpeg -version").status == 0 && shell("ffprobe -version").status == 0;
    return have ? "" : "ffmpeg/ffprobe are not installed";
#endif
}

// TOLVANE_LANG=C: the texts the tests spell out, whatever the locale of
// the machine they run on. cmd.exe has no such prefix: there the program
// takes it from the tests' own environment, which ctest sets.
Captured runCliIn(const std::filesystem::path& dir, const std::string& args) {
#if defined(_WIN32)
    return shell("cd " + quote(dir) + " && " + TOLVANE_CLI + " " + args);
#else
    return shell("cd " + quote(dir) + " && TOLVANE_LANG=C " + TOLVANE_CLI + " " + args);
#endif
}

std::string lackOfTempSpace(std::uint64_t bytes) {
    std::error_code ec;
    const auto space = std::filesystem::space(std::filesystem::temp_directory_path(), ec);
    if (!ec && space.available >= bytes) return "";
    return "less than " + std::to_string(bytes / 1'000'000'000u) + " GB free in the temporary directory";
}

}  // namespace tolvane::test
