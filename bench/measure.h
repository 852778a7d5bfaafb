// Running a program as a child and measuring it, and putting a workload back
// the way it was after a repair changed it. POSIX only: the benchmark runs on
// the build machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::bench {

struct ChildRun {
    int status = -1;          // exit code, or 128 + signal
    double seconds = 0;       // wall clock, fork to reap
    double cpuSeconds = 0;    // user + system
    // The child's own peak resident memory. Only with ChildCommand::peakMemory:
    // the rusage of a forked child also counts the parent's memory that the
    // fork copied until the exec, so the figure comes from /usr/bin/time,
    // a small process, running the program instead.
    std::uint64_t peakRssKiB = 0;
    std::uint64_t blocksRead = 0;  // 512-byte blocks the child read from the disk
    std::string output;       // standard output (standard error is passed through)
};

struct ChildCommand {
    std::vector<std::string> argv;
    std::filesystem::path workingDirectory;
    std::vector<std::string> extraEnvironment;  // "NAME=value"
    bool captureOutput = false;                 // else standard output goes to /dev/null
    bool peakMemory = false;                    // measure peakRssKiB (through /usr/bin/time)
};

ChildRun runChild(const ChildCommand& command);

// The bytes of a file that a repair may change, kept aside so that the file
// can be put back without copying it whole: the regions given, and the
// length (the repair may append its index).
class Snapshot {
public:
    Snapshot() = default;
    Snapshot(const std::filesystem::path& path, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& regions);
    // Puts the bytes back and flushes them to the disk.
    void restore() const;
    // FNV-1a over the saved regions as they are in the file now, plus its length.
    std::uint64_t digestOfFile() const;

private:
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> saved_;
};

// Reads `n` bytes at `at`; fewer at the end of the file.
std::vector<std::uint8_t> readAt(const std::filesystem::path& path, std::uint64_t at, std::size_t n);
// Pulls the whole file into the page cache (and leaves it there).
void warm(const std::filesystem::path& path);
// Drops the file's clean pages from the page cache, so that the next reader
// meets the disk.
void evict(const std::filesystem::path& path);

double median(std::vector<double> v);

}  // namespace tolvane::bench
