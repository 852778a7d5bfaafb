#include "measure.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tolvane::bench {

namespace {

int openOrThrow(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
    return fd;
}

void preadAll(int fd, std::uint8_t* out, std::size_t n, std::uint64_t at) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = pread(fd, out + done, n - done, static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    if (done < n) std::memset(out + done, 0, n - done);
}

}  // namespace

ChildRun runChild(const ChildCommand& commandIn) {
    ChildCommand command = commandIn;
    const std::filesystem::path outPath = command.workingDirectory / ".bench-child-output";
    const std::filesystem::path peakPath = command.workingDirectory / ".bench-child-peak";
    if (command.peakMemory) {
        if (access("/usr/bin/time", X_OK) != 0) throw std::runtime_error("/usr/bin/time is needed for peak memory");
        std::vector<std::string> wrapped = {"/usr/bin/time", "-f", "%M", "-o", peakPath.string()};
        wrapped.insert(wrapped.end(), command.argv.begin(), command.argv.end());
        command.argv = wrapped;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& extra : command.extraEnvironment) env.push_back(extra);
    std::vector<char*> argv, envp;
    for (const auto& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const int out = ::open(command.captureOutput ? outPath.c_str() : "/dev/null",
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) throw std::runtime_error("cannot open the child's output file");

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (chdir(command.workingDirectory.c_str()) != 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(out);
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    }
    const auto end = std::chrono::steady_clock::now();

    ChildRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.seconds = std::chrono::duration<double>(end - start).count();
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
    if (command.peakMemory) {
        std::ifstream in(peakPath);
        in >> run.peakRssKiB;
        std::filesystem::remove(peakPath);
    }
    run.blocksRead = static_cast<std::uint64_t>(usage.ru_inblock);
    if (command.captureOutput) {
        std::ifstream in(outPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        run.output = text.str();
        std::filesystem::remove(outPath);
    }
    return run;
}

Snapshot::Snapshot(const std::filesystem::path& path,
                   const std::vector<std::pair<std::uint64_t, std::uint64_t>>& regions)
    : path_(path), size_(std::filesystem::file_size(path)) {
    const int fd = openOrThrow(path, O_RDONLY);
    for (const auto& [at, n] : regions) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
        preadAll(fd, bytes.data(), bytes.size(), at);
        saved_.emplace_back(at, std::move(bytes));
    }
    ::close(fd);
}

void Snapshot::restore() const {
    const int fd = openOrThrow(path_, O_WRONLY);
    for (const auto& [at, bytes] : saved_) {
        const std::uint64_t keep = at >= size_ ? 0 : std::min<std::uint64_t>(bytes.size(), size_ - at);
        if (keep > 0 && pwrite(fd, bytes.data(), static_cast<std::size_t>(keep), static_cast<off_t>(at)) !=
                            static_cast<ssize_t>(keep))
            throw std::runtime_error("cannot restore " + path_.string());
    }
    if (ftruncate(fd, static_cast<off_t>(size_)) != 0) throw std::runtime_error("cannot truncate " + path_.string());
    // On the disk before the next repair, which flushes its own writes: it
    // must not pay for ours.
    fsync(fd);
    ::close(fd);
}

std::uint64_t Snapshot::digestOfFile() const {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&](const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    };
    const int fd = openOrThrow(path_, O_RDONLY);
    struct stat st {};
    fstat(fd, &st);
    const auto len = static_cast<std::uint64_t>(st.st_size);
    mix(reinterpret_cast<const std::uint8_t*>(&len), sizeof len);
    for (const auto& [at, bytes] : saved_) {
        std::vector<std::uint8_t> now(bytes.size());
        preadAll(fd, now.data(), now.size(), at);
        mix(now.data(), now.size());
    }
    // Whatever the repair appended behind the old end.
    if (len > size_) {
        std::vector<std::uint8_t> tail(static_cast<std::size_t>(len - size_));
        preadAll(fd, tail.data(), tail.size(), size_);
        mix(tail.data(), tail.size());
    }
    ::close(fd);
    return h;
}

std::vector<std::uint8_t> readAt(const std::filesystem::path& path, std::uint64_t at, std::size_t n) {
    const int fd = openOrThrow(path, O_RDONLY);
    std::vector<std::uint8_t> out(n);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = pread(fd, out.data() + done, n - done, static_cast<off_t>(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    out.resize(done);
    ::close(fd);
    return out;
}

void warm(const std::filesystem::path& path) {
    const int fd = openOrThrow(path, O_RDONLY);
    std::vector<std::uint8_t> block(1 << 20);
    while (read(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

void evict(const std::filesystem::path& path) {
    const int fd = openOrThrow(path, O_RDWR);
    fdatasync(fd);  // dirty pages would stay; write them first
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace tolvane::bench
