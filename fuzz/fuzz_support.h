// Shared by the fuzz targets: a window that only records, and a scratch
// directory per process where each input is written as a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/paths.h"
#include "core/window_ops.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace tolvane::fuzz {

class QuietWindow : public WindowOps {
public:
    QuietWindow() {
        vscale = 1;
        vrate = 25;
    }
    void showFormat(const std::string& text) override { format = text; }
    void showLength(const std::string& text) override { length = text; }
    void enableRepair(bool on) override { repairEnabled = on; }
    void enableStop(bool on) override { stopEnabled = on; }
    void log(const std::string& line) override { lines.push_back(line); }
    void progress(std::int64_t) override {}
    void pumpEvents() override {}
    bool stopRequested() const override { return false; }
    void clearStop() override {}

    bool logged(const char* text) const {
        for (const auto& l : lines)
            if (l == text) return true;
        return false;
    }

    std::string format, length;
    bool repairEnabled = false, stopEnabled = false;
    std::vector<std::string> lines;
};

// One directory per fuzzing process, removed when it exits normally (fuzz/run.sh
// removes what a crash or a time limit leaves).
inline const std::filesystem::path& scratchDir() {
    static const std::filesystem::path dir = [] {
#if defined(_WIN32)
        const std::string tag = std::to_string(std::rand());
#else
        const std::string tag = std::to_string(::getpid());
#endif
        auto d = std::filesystem::temp_directory_path() / ("tolvane-fuzz-" + tag);
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchDir(), ec);
        });
        return d;
    }();
    return dir;
}

inline void writeBytes(const std::filesystem::path& p, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", p.string().c_str());
        std::abort();
    }
}

// Bytes [from, from + n) of a file; shorter if the file is.
inline std::vector<std::uint8_t> readRange(const std::filesystem::path& p, std::uint64_t from, std::uint64_t n) {
    std::ifstream in(p, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
    out.resize(static_cast<std::size_t>(in ? n : static_cast<std::uint64_t>(in.gcount())));
    return out;
}

[[noreturn]] inline void finding(const char* what) {
    std::fprintf(stderr, "\n*** repair invariant broken: %s\n", what);
    std::abort();
}

}  // namespace tolvane::fuzz
