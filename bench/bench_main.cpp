// The repair benchmark: makes its own large AVI files, repairs them with the
// command line and with the window, and sets the times beside `cat` (reading
// every byte) and an ffmpeg remux (what users run instead), on the same warm
// file in the same run. Prints Markdown tables and the targets met or missed.
//
//   tolvane_bench [--dir DIR] [--runs N] [--size-mib N] [--only W1,W2,W2R,W3,W4,W5,R1]
//                 [--no-ffmpeg] [--no-window] [--cold] [--scaling] [--keep] [--make-only]
//
// Every command is timed right after a `cat` of the same file, and its ratio
// to that `cat` is taken run by run, so that a machine whose speed drifts
// (shared, loaded) still gives ratios that hold; the machine's 1-minute load
// average during the runs is printed next to every ratio.
//
// DIR (default: a fresh directory in the build tree, so on the repository's
// disk) receives the workloads, about 1 GiB each, and is cleaned up at the
// end unless --keep is given (a kept workload is reused by the next run). W4
// and W5, the AVI 2.0 files, are four times that size, in four segments.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "avi/endian.h"
#include "measure.h"
#include "workload.h"

namespace tolvane::bench {

namespace {

constexpr const char* kCompletedLine = "文件修复完成";
constexpr const char* kStoppedLine = "用户中断了文件修复";
// The lines that report damage: where the bad data lies, and in an AVI 2.0
// file, in which segment.
constexpr const char* kBadDataLine = "发现错误数据在第";
constexpr const char* kDamageInSegmentLine = "该错误数据位于第";

struct Options {
    std::filesystem::path dir;
    bool ownDir = false;
    int runs = 5;
    std::uint64_t size = 1ull << 30;
    std::vector<std::string> only = {"W1", "W2", "W2R", "W3", "W4", "W5", "R1"};
    bool ffmpeg = true;
    bool window = true;
    bool cold = false;
    bool scaling = false;
    bool keep = false;
    bool makeOnly = false;
    bool rebuild = false;  // R1, in "only"
    std::string cli = TOLVANE_BENCH_CLI;
    std::string windowRunner = TOLVANE_BENCH_WINDOW;
};

std::string findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::filesystem::path p = std::filesystem::path(dir) / name;
        if (access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The 1-minute load average: how busy the machine was while a figure was taken.
double loadOneMinute() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

std::map<std::string, std::string> parsePairs(const std::string& line) {
    std::map<std::string, std::string> out;
    std::istringstream in(line);
    std::string token;
    while (in >> token) {
        const auto eq = token.find('=');
        if (eq != std::string::npos) out[token.substr(0, eq)] = token.substr(eq + 1);
    }
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// One measured series: the median is reported, the spread shows the noise.
struct Series {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const { return bench::median(values); }
    double min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
    bool empty() const { return values.empty(); }
    // (max - min) / median, for the noise note.
    double spread() const { return median() > 0 ? (max() - min()) / median() : 0; }
};

// The median of a[i] / b[i]: the ratio of two commands timed side by side in
// each run.
double pairedRatio(const Series& a, const Series& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.values.size() && i < b.values.size(); ++i)
        if (b.values[i] > 0) ratios.push_back(a.values[i] / b.values[i]);
    return bench::median(ratios);
}

struct WindowRun {
    double repairSeconds = 0;
    double eventGapMs = 0;   // longest wait for an event during the scan
    double finalWaitMs = 0;  // from the last event handled to the end: the write-back
    std::uint64_t pumps = 0;
    std::uint64_t peakRssKiB = 0;
    std::string lastLine;
    std::optional<double> stopLatencyMs;
};

struct Result {
    WorkloadRecipe recipe;
    WorkloadInfo info;
    std::uint32_t entries = 0;
    std::size_t damageLines = 0;
    // cat: timed just before the CLI; catBeforeWindow, catBeforeFfmpeg: just
    // before those. load: the 1-minute load average at each run's start.
    Series cat, catCpu, cli, cliCpu, window, ffmpeg, windowEventGap, windowFinalWait, windowPumps;
    Series catBeforeWindow, catBeforeFfmpeg, load;
    double coldLoad = 0;
    std::uint64_t cliPeakKiB = 0, windowPeakKiB = 0, catPeakKiB = 0, ffmpegPeakKiB = 0;
    std::optional<double> stopLatencyMs;
    std::string windowNote;  // why there is no window figure
    std::optional<ChildRun> coldCat, coldCli;
    std::string ffmpegNote;  // why there is no remux figure
    bool probeChecked = false;  // ffprobe counted every chunk after the first repair
};

class Bench {
public:
    explicit Bench(Options o) : o_(std::move(o)) {
        cat_ = findInPath("cat");
        if (o_.ffmpeg) {
            ffmpeg_ = findInPath("ffmpeg");
            if (ffmpeg_.empty()) std::fprintf(stderr, "ffmpeg not found: no remux figures\n");
        }
        if (!o_.window) windowNote_ = "not measured (--no-window)";
        else if (o_.windowRunner.empty()) windowNote_ = "not built (configure with TOLVANE_GUI=ON)";
    }

    Result measure(const WorkloadRecipe& recipe, bool full) {
        Result r;
        r.recipe = recipe;
        r.info = obtain(recipe);
        const auto& info = r.info;
        // A repair writes the headers (main header, stream headers, the movie
        // list's size) and its index behind the last chunk, possibly beyond
        // the old end; keep those bytes to put them back.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> regions = {{0, info.movieBase}};
        if (info.fileSize > info.indexOffset) regions.push_back({info.indexOffset, info.fileSize - info.indexOffset});
        // An AVI 2.0 file: the headers above hold the super indexes and
        // "dmlh"; each later segment's RIFF and movie list sizes (the last
        // one's grow over the standard indexes appended behind it).
        for (std::size_t s = 1; s < info.segmentStarts.size(); ++s)
            regions.push_back({info.segmentStarts[s], info.segmentMovieBases[s] + 4 - info.segmentStarts[s]});
        Snapshot snapshot(info.path, regions);
        const std::uint64_t untouched = snapshot.digestOfFile();
        warm(info.path);

        // Once, unmeasured: the repair must really do its job, and the
        // window must leave the same bytes as the command line.
        const ChildRun check = runCli(info);
        checkRepair(r, check);
        const std::uint64_t repaired = snapshot.digestOfFile();
        snapshot.restore();
        if (snapshot.digestOfFile() != untouched) throw std::runtime_error("restore did not restore " + recipe.name);
        const bool window = full && windowNote_.empty();
        if (window) {
            const auto w = runWindow(info, -1);
            if (!w) throw std::runtime_error("window runner failed on " + recipe.name);
            if (snapshot.digestOfFile() != repaired)
                throw std::runtime_error("the window's repair of " + recipe.name + " differs from the command line's");
            snapshot.restore();
        }
        if (!full) r.windowNote = "-";
        else r.windowNote = windowNote_;
        // The remux writes a copy as large as the file: leave the disk room
        // for it and for everyone else.
        bool remux = full && !ffmpeg_.empty();
        if (remux) {
            const std::uint64_t free = std::filesystem::space(o_.dir).available;
            const std::uint64_t need = std::max<std::uint64_t>(12'000'000'000ull, 3 * info.fileSize);
            if (info.fileSize > (1ull << 32) && free < need) {
                remux = false;
                r.ffmpegNote = "skipped (" + Bench::fmt(free / 1e9, 1) + " GB free)";
                std::fprintf(stderr, "%s: only %.1f GB free under %s: no remux\n", recipe.name.c_str(), free / 1e9,
                             o_.dir.c_str());
            }
        }

        auto catNow = [&] { return runChild({{cat_, info.path.string()}, o_.dir, {}, false}); };
        for (int run = 0; run < o_.runs; ++run) {
            r.load.add(loadOneMinute());
            const ChildRun c = catNow();
            r.cat.add(c.seconds);
            r.catCpu.add(c.cpuSeconds);

            const ChildRun cli = runCli(info);
            if (cli.status != 0) throw std::runtime_error("tolvane-cli failed on " + recipe.name);
            r.cli.add(cli.seconds);
            r.cliCpu.add(cli.cpuSeconds);
            snapshot.restore();

            if (window) {
                r.catBeforeWindow.add(catNow().seconds);
                const auto w = runWindow(info, -1);
                if (!w || w->lastLine != kCompletedLine) throw std::runtime_error("window repair failed on " + recipe.name);
                r.window.add(w->repairSeconds);
                r.windowEventGap.add(w->eventGapMs);
                r.windowFinalWait.add(w->finalWaitMs);
                r.windowPumps.add(static_cast<double>(w->pumps));
                snapshot.restore();
            }

            if (remux) {
                r.catBeforeFfmpeg.add(catNow().seconds);
                const std::filesystem::path out = o_.dir / "remux.avi";
                const ChildRun f = runChild(
                    {{ffmpeg_, "-nostdin", "-v", "error", "-i", info.path.string(), "-c", "copy", "-map", "0", "-y",
                      out.string()},
                     o_.dir, {}, false});
                // Removed before its pages are written back, so that the
                // next measurement does not pay for them.
                std::filesystem::remove(out);
                if (f.status != 0) throw std::runtime_error("ffmpeg failed on " + recipe.name);
                r.ffmpeg.add(f.seconds);
            }
            std::fprintf(stderr, "  %s run %d/%d: cat %.3f s, cli %.3f s%s\n", recipe.name.c_str(), run + 1, o_.runs,
                         r.cat.values.back(), r.cli.values.back(),
                         r.window.empty() ? "" : (", window " + fmt(r.window.values.back(), 3) + " s").c_str());
        }

        // Peak memory, in one more run of each, apart from the timed ones.
        r.catPeakKiB = runChild({{cat_, info.path.string()}, o_.dir, {}, false, true}).peakRssKiB;
        r.cliPeakKiB = runCli(info, true).peakRssKiB;
        snapshot.restore();
        if (window) {
            const auto w = runWindow(info, -1, true);
            if (w) r.windowPeakKiB = w->peakRssKiB;
            snapshot.restore();
        }
        if (remux) {
            const std::filesystem::path out = o_.dir / "remux.avi";
            r.ffmpegPeakKiB = runChild({{ffmpeg_, "-nostdin", "-v", "error", "-i", info.path.string(), "-c", "copy",
                                         "-map", "0", "-y", out.string()},
                                        o_.dir, {}, false, true})
                                  .peakRssKiB;
            std::filesystem::remove(out);
        }

        if (window) {
            // The stop button, pressed a little before the middle of the scan.
            const int after = std::max(5, static_cast<int>(r.window.median() * 1000 * 0.4));
            const auto w = runWindow(info, after);
            // A repair that ends before the click completes, and changes the file.
            if (w && w->lastLine == kStoppedLine) {
                r.stopLatencyMs = w->stopLatencyMs;
                if (snapshot.digestOfFile() != untouched)
                    throw std::runtime_error("a stopped repair changed " + recipe.name);
            }
            snapshot.restore();
        }

        if (o_.cold) {
            r.coldLoad = loadOneMinute();
            evict(info.path);
            r.coldCat = runChild({{cat_, info.path.string()}, o_.dir, {}, false});
            evict(info.path);
            r.coldCli = runCli(info);
            snapshot.restore();
            warm(info.path);
        }
        return r;
    }

    // Writes the workload (or finds it kept) and leaves it: its path.
    std::filesystem::path make(const WorkloadRecipe& recipe) { return obtain(recipe).path; }

    void finish(const WorkloadRecipe& recipe) {
        if (o_.keep) return;
        std::filesystem::remove(o_.dir / (recipe.name + ".avi"));
        std::filesystem::remove(o_.dir / (recipe.name + ".avi.info"));
    }

    const std::string& ffmpegPath() const { return ffmpeg_; }

    static std::string fmt(double v, int digits) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", digits, v);
        return buf;
    }

private:
    // Generates the workload, or reuses one kept by an earlier run with the
    // same recipe.
    WorkloadInfo obtain(const WorkloadRecipe& recipe) {
        const auto path = o_.dir / (recipe.name + ".avi");
        const auto infoPath = o_.dir / (recipe.name + ".avi.info");
        const std::string stamp = recipe.name + " " + std::to_string(recipe.targetSize) + " " +
                                  std::to_string(recipe.meanVideoBytes) + " " + std::to_string(recipe.audioBytes) + " " +
                                  std::to_string(recipe.damagedBytes) + " " + std::to_string(recipe.segmentSize) + " " +
                                  std::to_string(recipe.seed) + (recipe.noStartCodes ? " no-start-codes" : "") + " v3";
        {
            std::ifstream in(infoPath);
            std::string line;
            WorkloadInfo info;
            if (std::getline(in, line) && line == stamp &&
                in >> info.fileSize >> info.movieBase >> info.indexOffset >> info.chunks >> info.videoChunks >>
                    info.damageStart >> info.damageEnd >> info.firstSegmentVideoChunks &&
                readList(in, info.segmentStarts) && readList(in, info.segmentMovieBases) &&
                readList(in, info.superIndexAt) && std::filesystem::exists(path) && std::filesystem::file_size(path) == info.fileSize) {
                info.path = path;
                std::fprintf(stderr, "%s: reusing %s\n", recipe.name.c_str(), path.c_str());
                return info;
            }
        }
        std::fprintf(stderr, "%s: generating %s (%.2f GiB)...\n", recipe.name.c_str(), path.c_str(),
                     recipe.targetSize / 1073741824.0);
        WorkloadInfo info = generate(recipe, path);
        std::ofstream out(infoPath);
        out << stamp << "\n"
            << info.fileSize << " " << info.movieBase << " " << info.indexOffset << " " << info.chunks << " "
            << info.videoChunks << " " << info.damageStart << " " << info.damageEnd << " "
            << info.firstSegmentVideoChunks << "\n";
        for (const auto* list : {&info.segmentStarts, &info.segmentMovieBases, &info.superIndexAt}) {
            out << list->size();
            for (std::uint64_t v : *list) out << " " << v;
            out << "\n";
        }
        return info;
    }

    static bool readList(std::istream& in, std::vector<std::uint64_t>& list) {
        std::size_t n = 0;
        if (!(in >> n) || n > 1000) return false;
        list.resize(n);
        for (auto& v : list)
            if (!(in >> v)) return false;
        return true;
    }

    ChildRun runCli(const WorkloadInfo& info, bool peakMemory = false) {
        return runChild({{o_.cli, "repair", info.path.string()}, o_.dir, {}, true, peakMemory});
    }

    // The window's repair time, its liveness and its peak memory: the one
    // place that knows how to drive the window.
    std::optional<WindowRun> runWindow(const WorkloadInfo& info, int stopAfterMs, bool peakMemory = false) {
        std::vector<std::string> argv = {o_.windowRunner, info.path.string()};
        if (stopAfterMs >= 0) {
            argv.push_back("--stop-after-ms");
            argv.push_back(std::to_string(stopAfterMs));
        }
        const ChildRun c = runChild({argv, o_.dir, {"QT_QPA_PLATFORM=offscreen"}, true, peakMemory});
        const auto pairs = parsePairs(c.output);
        if (c.status != 0 || !pairs.count("repair_s")) {
            std::fprintf(stderr, "window runner: status %d, output: %s\n", c.status, c.output.c_str());
            return std::nullopt;
        }
        WindowRun w;
        w.repairSeconds = std::stod(pairs.at("repair_s"));
        w.eventGapMs = std::stod(pairs.at("event_gap_ms"));
        w.finalWaitMs = std::stod(pairs.at("final_wait_ms"));
        w.pumps = std::stoull(pairs.at("pumps"));
        w.peakRssKiB = c.peakRssKiB;
        if (pairs.count("last_line")) w.lastLine = pairs.at("last_line");
        if (pairs.count("stop_latency_ms")) w.stopLatencyMs = std::stod(pairs.at("stop_latency_ms"));
        return w;
    }

    // The first repair of each workload is checked against what the
    // generator wrote: a new "idx1" right behind the last chunk, one entry
    // per chunk, and the frame count in the main header.
    void checkRepair(Result& r, const ChildRun& run) {
        const auto& info = r.info;
        const auto out = lines(run.output);
        if (run.status != 0 || out.empty() || out.back() != kCompletedLine)
            throw std::runtime_error(r.recipe.name + ": the command line did not complete the repair");
        if (!info.segmentStarts.empty()) return checkSegmentedRepair(r, out);
        r.damageLines = out.size() >= 2 ? out.size() - 2 : 0;
        const auto head = readAt(info.path, info.indexOffset, 8);
        if (head.size() != 8 || std::memcmp(head.data(), "idx1", 4) != 0)
            throw std::runtime_error(r.recipe.name + ": no idx1 behind the last chunk");
        r.entries = avi::getU32(head.data() + 4) / 16;
        const auto main = readAt(info.path, 32, 56);
        const std::uint32_t frames = avi::getU32(main.data() + 16);
        if (r.recipe.damagedBytes == 0 && (r.entries != info.chunks || frames != info.videoChunks || r.damageLines != 0))
            throw std::runtime_error(r.recipe.name + ": the index does not list every chunk");
        if (std::filesystem::file_size(info.path) != info.indexOffset + 8 + 16ull * r.entries)
            throw std::runtime_error(r.recipe.name + ": the file does not end with the new index");
    }

    // The repair of an AVI 2.0 file: per stream a super index with one
    // entry per segment, each pointing at a standard index of that segment's
    // chunks of the stream; together they list every chunk the generator
    // wrote. The standard indexes are appended behind the last chunk and end
    // the file, the last segment's sizes cover them, and the frame counts
    // are set. FFmpeg's demuxer, which follows the super indexes, must then
    // count every chunk.
    void checkSegmentedRepair(Result& r, const std::vector<std::string>& out) {
        const auto& info = r.info;
        const std::string& name = r.recipe.name;
        auto fail = [&](const std::string& what) { throw std::runtime_error(name + ": " + what); };
        // A healthy file: nothing is logged as damaged.
        for (const auto& line : out)
            if (line.rfind(kBadDataLine, 0) == 0 || line.rfind(kDamageInSegmentLine, 0) == 0) ++r.damageLines;
        if (r.damageLines != 0) fail("the repair logged damage in a healthy file");

        const std::uint32_t expected[2] = {info.videoChunks, info.chunks - info.videoChunks};
        const char* ids[2] = {"00dc", "01wb"};
        const std::uint64_t size = std::filesystem::file_size(info.path);
        std::uint64_t indexEnd = info.indexOffset;
        r.entries = 0;
        for (unsigned n = 0; n < 2; ++n) {
            const auto super = readAt(info.path, info.superIndexAt.at(n), 32);
            if (super.size() != 32 || std::memcmp(super.data(), "indx", 4) != 0 || super[11] != 0 ||
                avi::getU32(super.data() + 12) != info.segmentStarts.size() || std::memcmp(super.data() + 16, ids[n], 4) != 0)
                fail("stream " + std::to_string(n) + "'s super index does not list one index per segment");
            const auto entries = readAt(info.path, info.superIndexAt[n] + 32, 16 * info.segmentStarts.size());
            std::uint64_t listed = 0;
            for (std::size_t s = 0; s < info.segmentStarts.size(); ++s) {
                const std::uint8_t* e = entries.data() + 16 * s;
                const std::uint64_t at = avi::getU32(e) | std::uint64_t{avi::getU32(e + 4)} << 32;
                const auto ix = readAt(info.path, at, 40);
                const std::string id = std::string("ix0") + static_cast<char>('0' + n);
                if (ix.size() != 40 || std::memcmp(ix.data(), id.data(), 4) != 0 || ix[11] != 1 ||
                    std::memcmp(ix.data() + 16, ids[n], 4) != 0 || avi::getU32(e + 8) != 8 + avi::getU32(ix.data() + 4))
                    fail("super index entry " + std::to_string(s) + " of stream " + std::to_string(n) +
                         " does not point at a standard index");
                const std::uint64_t base = avi::getU32(ix.data() + 20) | std::uint64_t{avi::getU32(ix.data() + 24)} << 32;
                if (base != info.segmentMovieBases[s]) fail("a standard index is not based on its segment's movie list");
                // Its first entry points at a chunk of the stream in that segment.
                const auto chunk = readAt(info.path, base + avi::getU32(ix.data() + 32) - 8, 4);
                if (chunk.size() != 4 || std::memcmp(chunk.data(), ids[n], 4) != 0)
                    fail("a standard index entry does not point at a chunk of its stream");
                if (at >= info.indexOffset) indexEnd = std::max(indexEnd, at + 8 + avi::getU32(ix.data() + 4));
                listed += avi::getU32(ix.data() + 12);
            }
            if (listed != expected[n])
                fail("the standard indexes list " + std::to_string(listed) + " chunks of stream " + std::to_string(n) +
                     ", not " + std::to_string(expected[n]));
            r.entries += static_cast<std::uint32_t>(listed);
        }
        if (size != indexEnd) fail("the file does not end with the new standard indexes");
        const std::uint64_t last = info.segmentStarts.back();
        const auto riff = readAt(info.path, last + 4, 4);
        const auto movie = readAt(info.path, info.segmentMovieBases.back() - 4, 4);
        if (avi::getU32(riff.data()) != size - last - 8 || avi::getU32(movie.data()) != size - info.segmentMovieBases.back())
            fail("the last segment's sizes do not cover its movie list and the indexes");

        // The main header counts the first segment's frames, "dmlh" (behind
        // the last stream list's super index) the whole file's.
        if (avi::getU32(readAt(info.path, 32 + 16, 4).data()) != info.firstSegmentVideoChunks)
            fail("the main header's frame count is not the first segment's");
        const auto indxSize = readAt(info.path, info.superIndexAt[1] + 4, 4);
        const auto dmlh = readAt(info.path, info.superIndexAt[1] + 8 + avi::getU32(indxSize.data()), 24);
        if (dmlh.size() != 24 || std::memcmp(dmlh.data() + 8, "odmldmlh", 8) != 0 ||
            avi::getU32(dmlh.data() + 20) != info.videoChunks)
            fail("\"dmlh\" does not count every frame");

        const std::string ffprobe = findInPath("ffprobe");
        if (ffprobe.empty()) {
            std::fprintf(stderr, "%s: ffprobe not found: the packet count is not checked\n", name.c_str());
            return;
        }
        const ChildRun probe = runChild({{ffprobe, "-v", "error", "-count_packets", "-show_entries",
                                          "stream=nb_read_packets", "-of", "csv=p=0", info.path.string()},
                                         o_.dir, {}, true});
        // FFmpeg hands out PCM audio (4-byte samples) in packets of at most
        // 1024 samples, so each audio chunk makes several packets.
        const std::uint64_t perAudioChunk = (r.recipe.audioBytes + 4095) / 4096;
        const std::uint64_t packets[2] = {expected[0], expected[1] * perAudioChunk};
        const auto counts = lines(probe.output);
        if (probe.status != 0 || counts.size() != 2 || std::stoull(counts[0]) != packets[0] ||
            std::stoull(counts[1]) != packets[1])
            fail("ffprobe counts " + probe.output + " packets, not " + std::to_string(packets[0]) + " and " +
                 std::to_string(packets[1]));
        r.probeChecked = true;
    }

    Options o_;
    std::string cat_, ffmpeg_, windowNote_;
};

std::string gib(std::uint64_t bytes) { return Bench::fmt(bytes / 1073741824.0, 2) + " GiB"; }
std::string mib(std::uint64_t kib) { return Bench::fmt(kib / 1024.0, 1) + " MiB"; }
std::string sec(double s) { return Bench::fmt(s, 3) + " s"; }
std::string thousands(double v) {
    const auto n = static_cast<long long>(std::llround(v));
    std::string s = std::to_string(n);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

void printMainTables(const std::vector<Result>& results, const Options& o) {
    std::printf("\n### Warm page cache, median of %d runs\n\n", o.runs);
    std::printf("Each command right after a `cat` of the file; the ratios are medians of the run-by-run ratios, "
                "with the machine's 1-minute load average during the runs (median) next to them.\n\n");
    std::printf("| workload | size | chunks | `cat` | CLI repair | CLI / cat | chunks/s (CLI) | window repair "
                "| window / cat | window / CLI | ffmpeg remux | ffmpeg / CLI |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& r : results) {
        const double cli = r.cli.median();
        const std::string load = " (load " + Bench::fmt(r.load.median(), 1) + ")";
        const bool w = !r.window.empty();
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.recipe.name.c_str(),
                    gib(r.info.fileSize).c_str(), thousands(r.entries).c_str(), sec(r.cat.median()).c_str(),
                    sec(cli).c_str(), (Bench::fmt(pairedRatio(r.cli, r.cat), 2) + load).c_str(),
                    thousands(r.entries / cli).c_str(), w ? sec(r.window.median()).c_str() : r.windowNote.c_str(),
                    w ? (Bench::fmt(pairedRatio(r.window, r.catBeforeWindow), 2) + load).c_str() : "-",
                    w ? (Bench::fmt(pairedRatio(r.window, r.cli), 2) + load).c_str() : "-",
                    r.ffmpeg.empty() ? (r.ffmpegNote.empty() ? "-" : r.ffmpegNote.c_str()) : sec(r.ffmpeg.median()).c_str(),
                    r.ffmpeg.empty() ? "-" : (Bench::fmt(pairedRatio(r.ffmpeg, r.cli), 0) + "x" + load).c_str());
    }

    std::printf("\n| workload | damaged spots logged | CLI peak memory | window peak memory | `cat` peak | ffmpeg peak "
                "| pump calls | longest wait for an event during the scan | wait at the end (write-back) "
                "| stop honoured after |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& r : results) {
        const bool w = !r.window.empty();
        auto ms = [](double v) { return Bench::fmt(v, 1) + " ms"; };
        auto worst = [&](const Series& s) { return ms(s.max()) + " (median " + ms(s.median()) + ")"; };
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.recipe.name.c_str(),
                    thousands(static_cast<double>(r.damageLines)).c_str(), mib(r.cliPeakKiB).c_str(),
                    w ? mib(r.windowPeakKiB).c_str() : "-", mib(r.catPeakKiB).c_str(),
                    r.ffmpeg.empty() ? "-" : mib(r.ffmpegPeakKiB).c_str(),
                    w ? thousands(r.windowPumps.median()).c_str() : "-", w ? worst(r.windowEventGap).c_str() : "-",
                    w ? worst(r.windowFinalWait).c_str() : "-", r.stopLatencyMs ? ms(*r.stopLatencyMs).c_str() : "-");
    }
    std::printf("\n(window: the worst run and the median; a 1 ms timer in the window measures how long events "
                "wait. The wait at the end is the index write-back and its flush to the disk, after the point "
                "where a stop could still be honoured.)\n");

    std::printf("\nNoise, (max - min) / median over the runs:");
    for (const auto& r : results) {
        std::printf(" %s cat %.0f%%, CLI %.0f%%", r.recipe.name.c_str(), 100 * r.cat.spread(), 100 * r.cli.spread());
        if (!r.window.empty()) std::printf(", window %.0f%%", 100 * r.window.spread());
        if (!r.ffmpeg.empty()) std::printf(", ffmpeg %.0f%%", 100 * r.ffmpeg.spread());
        std::printf(";");
    }
    std::printf("\nCPU time (user + system), median:");
    for (const auto& r : results)
        std::printf(" %s cat %s, CLI %s (%.2f x cat);", r.recipe.name.c_str(), sec(r.catCpu.median()).c_str(),
                    sec(r.cliCpu.median()).c_str(), r.cliCpu.median() / r.catCpu.median());
    std::printf("\n");

    bool anyCold = false;
    for (const auto& r : results) anyCold = anyCold || r.coldCli;
    if (anyCold) {
        std::printf("\n### Cold page cache (the file's pages dropped first), one run\n\n");
        std::printf("| workload | `cat` | read from disk | CLI repair | read from disk | CLI / cat |\n"
                    "|---|---|---|---|---|---|\n");
        for (const auto& r : results) {
            if (!r.coldCli) continue;
            std::printf("| %s | %s | %s | %s | %s | %.2f (load %.1f) |\n", r.recipe.name.c_str(),
                        sec(r.coldCat->seconds).c_str(), mib(r.coldCat->blocksRead / 2).c_str(),
                        sec(r.coldCli->seconds).c_str(), mib(r.coldCli->blocksRead / 2).c_str(),
                        r.coldCli->seconds / r.coldCat->seconds, r.coldLoad);
        }
    }

    std::printf("\n### Targets\n\n");
    auto verdict = [](bool ok) { return ok ? "met" : "MISSED"; };
    // The ratios to `cat` each workload must stay within.
    const std::map<std::string, double> targets = {{"W1", 0.20}, {"W2", 0.75}, {"W2R", 1.0}, {"W3", 0.60}};
    for (const auto& r : results) {
        const double ratio = pairedRatio(r.cli, r.cat);
        const std::string load = "load " + Bench::fmt(r.load.median(), 1);
        if (const auto t = targets.find(r.recipe.name); t != targets.end())
            std::printf("- %s CLI <= %.2f x cat: %.2f (%s), %s\n", r.recipe.name.c_str(), t->second, ratio,
                        load.c_str(), verdict(ratio <= t->second));
        if (r.recipe.name == "W1" && !r.ffmpeg.empty()) {
            const double f = pairedRatio(r.ffmpeg, r.cli);
            std::printf("- W1 CLI >= 30x faster than the ffmpeg remux: %.0fx (%s), %s\n", f, load.c_str(),
                        verdict(f >= 30));
        }
        if (!r.window.empty()) {
            const double w = pairedRatio(r.window, r.cli);
            std::printf("- %s window <= 1.1 x CLI: %.2f (%s), %s\n", r.recipe.name.c_str(), w, load.c_str(),
                        verdict(w <= 1.1));
        }
        if (!r.window.empty()) {
            const double gap = r.windowEventGap.max();
            std::printf("- %s window handles events at least every 20 ms during the scan: longest wait %.2f ms, %s\n",
                        r.recipe.name.c_str(), gap, verdict(gap <= 20));
            if (r.stopLatencyMs)
                std::printf("- %s stop honoured within 20 ms: %.2f ms, %s\n", r.recipe.name.c_str(), *r.stopLatencyMs,
                            verdict(*r.stopLatencyMs <= 20));
        }
        if (!r.info.segmentStarts.empty())
            std::printf("- %s (%zu segments): the first repair wrote every chunk into the standard and super indexes%s\n",
                        r.recipe.name.c_str(), r.info.segmentStarts.size(),
                        r.probeChecked ? ", and ffprobe counted every chunk" : " (no ffprobe to count them)");
        std::printf("- %s CLI peak memory <= 32 MiB: %s, %s\n", r.recipe.name.c_str(), mib(r.cliPeakKiB).c_str(),
                    verdict(r.cliPeakKiB <= 32 * 1024));
    }
}

// How the cost grows: file size at a fixed chunk density, chunk count at a
// fixed size, damaged bytes at a fixed size. Command line and cat only.
void runScaling(Bench& bench, const Options& o) {
    struct Row {
        std::string what;
        Result r;
    };
    std::vector<Row> rows;
    auto one = [&](const std::string& what, const WorkloadRecipe& recipe) {
        Result r = bench.measure(recipe, false);
        bench.finish(recipe);
        rows.push_back({what, std::move(r)});
    };
    const std::uint64_t gib1 = 1ull << 30;
    for (std::uint64_t mibs : {256u, 512u, 1024u, 2048u}) {
        auto recipe = workloadW1(mibs << 20);
        recipe.name = "S" + std::to_string(mibs);
        one("size " + std::to_string(mibs) + " MiB, 30,000 chunks/GiB", recipe);
    }
    for (std::uint64_t chunks : {10000u, 100000u, 1000000u}) {
        one("1 GiB, " + thousands(static_cast<double>(chunks)) + " chunks",
            makeWorkload("C" + std::to_string(chunks), "", gib1, chunks, 0));
    }
    for (std::uint64_t mb : {50u, 100u, 400u}) {
        one("1 GiB W1 + " + std::to_string(mb) + " MB damaged",
            makeWorkload("D" + std::to_string(mb), "", gib1, 30000, mb * 1000000));
    }
    std::printf("\n### How the cost grows (warm cache, median of %d runs, CLI and cat)\n\n", o.runs);
    std::printf("| workload | size | chunks | damaged | `cat` | CLI repair | CLI / cat | CLI per chunk | CLI peak memory |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& [what, r] : rows) {
        std::printf("| %s | %s | %s | %s | %s | %s | %.2f | %s us | %s |\n", what.c_str(), gib(r.info.fileSize).c_str(),
                    thousands(r.entries).c_str(), Bench::fmt(r.recipe.damagedBytes / 1e6, 0).append(" MB").c_str(),
                    sec(r.cat.median()).c_str(), sec(r.cli.median()).c_str(), pairedRatio(r.cli, r.cat),
                    Bench::fmt(r.cli.median() / r.entries * 1e6, 2).c_str(), mib(r.cliPeakKiB).c_str());
    }
}

// R1: the rebuild from a reference of a fragment whose header is gone (W1
// with its first 64 KiB zeroed, the header and the first frames with it),
// into a new file; beside it `cp` of the same fragment, the bare copy a
// rebuild cannot undercut. Both alternate on the same warm fragment, each
// output deleted (unmeasured) before the next run.
void runRebuild(const Options& o) {
    WorkloadRecipe recipe = workloadW1(o.size);
    recipe.name = "R1";
    WorkloadRecipe refRecipe = workloadW1(8u << 20);
    refRecipe.seed = 2;
    const std::filesystem::path fragment = o.dir / "R1-fragment.avi";
    const std::filesystem::path reference = o.dir / "R1-reference.avi";
    const std::filesystem::path out = o.dir / "R1-rebuilt.avi";
    const std::filesystem::path copy = o.dir / "R1-cp.avi";
    std::fprintf(stderr, "R1: writing the fragment and the reference\n");
    const WorkloadInfo info = generate(recipe, fragment);
    generate(refRecipe, reference);
    {
        std::FILE* f = std::fopen(fragment.c_str(), "r+b");
        if (!f) throw std::runtime_error("cannot open the R1 fragment");
        const std::vector<char> zeros(64 * 1024, 0);
        const bool ok = std::fwrite(zeros.data(), 1, zeros.size(), f) == zeros.size();
        if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot zero the R1 fragment's header");
    }
    const std::string cp = findInPath("cp");
    const std::string sync = findInPath("sync");
    warm(fragment);
    Series cpTimes, cpSyncTimes, rebuildTimes, rebuildCpu, load;
    std::string segmentsLine, chunksLine;
    for (int run = 0; run < o.runs; ++run) {
        std::fprintf(stderr, "R1: run %d of %d\n", run + 1, o.runs);
        load.add(loadOneMinute());
        const auto timeCp = [&] {
            const ChildRun c = runChild({{cp, fragment.string(), copy.string()}, o.dir, {}});
            if (c.status != 0) throw std::runtime_error("cp failed");
            // A repair ends with its file on the disk; cp leaves the copy in
            // the page cache. `sync COPY` right after it is the same promise.
            const ChildRun flushed = runChild({{sync, copy.string()}, o.dir, {}});
            if (flushed.status != 0) throw std::runtime_error("sync failed");
            cpTimes.add(c.seconds);
            cpSyncTimes.add(c.seconds + flushed.seconds);
            std::filesystem::remove(copy);
        };
        const auto timeRebuild = [&] {
            ChildCommand command{{o.cli, "repair", "--reference", reference.string(), "--output", out.string(),
                                  fragment.string()},
                                 o.dir,
                                 {}};
            command.captureOutput = true;
            const ChildRun r = runChild(command);
            if (r.status != 0) throw std::runtime_error("the rebuild of R1 failed");
            const auto log = lines(r.output);
            if (log.empty() || log.back().find(kCompletedLine) == std::string::npos)
                throw std::runtime_error("the rebuild of R1 did not end with its closing line");
            for (const auto& line : log) {
                if (line.find("RIFF") != std::string::npos) segmentsLine = line;
                if (line.find("共恢复") != std::string::npos) chunksLine = line;
            }
            rebuildTimes.add(r.seconds);
            rebuildCpu.add(r.cpuSeconds);
            std::filesystem::remove(out);
        };
        // Alternating which goes first, so that neither always meets the
        // other's dirty pages.
        if (run % 2 == 0) {
            timeCp();
            timeRebuild();
        } else {
            timeRebuild();
            timeCp();
        }
    }
    std::printf("\n### R1: rebuild of a %s fragment from a reference (warm, median of %d runs)\n\n",
                gib(info.fileSize).c_str(), o.runs);
    std::printf("| workload | size | `cp` | `cp` + `sync` | rebuild | rebuild CPU | rebuild / cp | rebuild / (cp + sync) | load |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    std::printf("| R1 | %s | %s | %s | %s | %s | %.2f | %.2f | %.1f |\n", gib(info.fileSize).c_str(),
                sec(cpTimes.median()).c_str(), sec(cpSyncTimes.median()).c_str(), sec(rebuildTimes.median()).c_str(),
                sec(rebuildCpu.median()).c_str(), pairedRatio(rebuildTimes, cpTimes),
                pairedRatio(rebuildTimes, cpSyncTimes), load.median());
    std::printf("\n- spread: cp %.0f %%, rebuild %.0f %%\n", 100 * cpTimes.spread(), 100 * rebuildTimes.spread());
    std::printf("- log: %s; %s\n", segmentsLine.empty() ? "(one RIFF chunk)" : segmentsLine.c_str(), chunksLine.c_str());
    const double ratio = pairedRatio(rebuildTimes, cpTimes);
    std::printf("- target rebuild / cp <= 1.5: %.2f, %s\n", ratio, ratio <= 1.5 ? "met" : "missed");
    if (!o.keep) {
        std::filesystem::remove(fragment);
        std::filesystem::remove(reference);
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: tolvane_bench [--dir DIR] [--runs N] [--size-mib N] [--only W1,W2,W2R,W3,W4,W5,R1] [--no-ffmpeg]\n"
                 "                     [--no-window] [--cold] [--scaling] [--keep] [--cli PATH] [--make-only]\n");
    return 2;
}

int runBench(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--dir") o.dir = value();
        else if (a == "--runs") o.runs = std::max(1, std::atoi(value().c_str()));
        else if (a == "--size-mib") o.size = std::stoull(value()) << 20;
        else if (a == "--only") {
            o.only.clear();
            std::stringstream list(value());
            std::string w;
            while (std::getline(list, w, ',')) o.only.push_back(w);
        } else if (a == "--no-ffmpeg") o.ffmpeg = false;
        else if (a == "--no-window") o.window = false;
        else if (a == "--cold") o.cold = true;
        else if (a == "--scaling") o.scaling = true;
        else if (a == "--keep") o.keep = true;
        else if (a == "--make-only") o.makeOnly = o.keep = true;
        else if (a == "--cli") o.cli = value();
        else return usage();
    }
    if (o.dir.empty()) {
        std::string templ = (std::filesystem::path(TOLVANE_BENCH_DEFAULT_DIR) / "bench-work-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a work directory");
        o.dir = templ;
        o.ownDir = true;
    } else {
        std::filesystem::create_directories(o.dir);
    }
    o.dir = std::filesystem::absolute(o.dir);

    // --make-only prints nothing but the workloads' names and paths.
    if (!o.makeOnly) {
        std::printf("## Tolvane repair benchmark\n\n");
        std::printf("- work directory: %s\n- command line: %s\n- window runner: %s\n", o.dir.c_str(),
                    o.cli.c_str(), o.windowRunner.empty() ? "(not built)" : o.windowRunner.c_str());
        std::printf("- load average at start: %s\n", loadAverage().c_str());
        std::fflush(stdout);
    }

    int status = 0;
    try {
        Bench bench(o);
        std::vector<Result> results;
        for (const auto& name : o.only) {
            WorkloadRecipe recipe;
            if (name == "R1" && !o.makeOnly) {
                o.rebuild = true;
                continue;
            }
            if (name == "W1") recipe = workloadW1(o.size);
            else if (name == "W2") recipe = workloadW2(o.size);
            else if (name == "W2R") recipe = workloadW2R(o.size);
            else if (name == "W3") recipe = workloadW3(o.size);
            else if (name == "W4") recipe = workloadW4(4 * o.size, o.size + o.size / 64);
            else if (name == "W5") recipe = workloadW5(4 * o.size, o.size + o.size / 64);
            else throw std::runtime_error("unknown workload " + name);
            if (o.makeOnly) {
                std::printf("%s %s\n", name.c_str(), bench.make(recipe).c_str());
                std::fflush(stdout);
                continue;
            }
            results.push_back(bench.measure(recipe, true));
            bench.finish(recipe);
        }
        if (!results.empty()) printMainTables(results, o);
        if (o.rebuild) runRebuild(o);
        if (o.scaling) runScaling(bench, o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane_bench: %s\n", e.what());
        status = 1;
    }
    if (!o.makeOnly) std::printf("\n- load average at end: %s\n", loadAverage().c_str());
    std::filesystem::remove(o.dir / "~temp.idx");
    if (o.ownDir && !o.keep) std::filesystem::remove_all(o.dir);
    return status;
}

}  // namespace
}  // namespace tolvane::bench

int main(int argc, char** argv) {
    try {
        return tolvane::bench::runBench(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane_bench: %s\n", e.what());
        return 1;
    }
}
