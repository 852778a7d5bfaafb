#include "support/shell.h"

#include <sys/wait.h>

#include <cstdio>

namespace tolvane::test {

Captured shell(const std::string& command) {
    Captured c;
    std::FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return c;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) c.output.append(buf, n);
    const int raw = pclose(p);
    c.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return c;
}

std::string quote(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace tolvane::test
