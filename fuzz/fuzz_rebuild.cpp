// The rebuild from a reference recording over arbitrary bytes taken for a
// recording whose header is gone, with a fixed reference: a small, valid
// AVI header of one MJPEG video stream and one PCM stream (16-bit stereo,
// 4-byte blocks), written once per process. Checked after every run:
//
// - it ends (libFuzzer's -timeout catches a hang);
// - the input file is byte for byte as it was;
// - a run that does not complete (refused, failed) leaves no new file
//   under the output's name, and says why; a completed one gives no reason
//   and names the new file;
// - the dry run (a check) predicts the run: the same result, reason,
//   entries and frames;
// - the new file is at most 1 GiB (one ordinary RIFF chunk);
// - a completed rebuild with the reference's header gives a new file whose
//   "idx1" lists exactly the chunks its movie list holds: walked here
//   independently from the first chunk behind "movi", chunk by chunk by
//   their sizes (into "rec " lists, over filler, other lists and standard
//   indexes), every chunk of stream data reached this way that leads on to
//   the next chunk header (or the list's end) is listed, with its id,
//   offset and size, in order; every entry lies inside the list, names a
//   chunk of stream data whose header says the same, and overlaps no other
//   (but for a pad byte the next chunk may stand on, as writers that omit
//   them leave it);
//   the index holds as many entries as the report says; the main header's
//   dwTotalFrames is the number of video entries;
// - among the first chunks of that walk (those the reference is held
//   against) none names a stream the reference lacks: such a file is
//   refused.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "avi/endian.h"
#include "fuzz_support.h"
#include "rebuild/rebuild.h"
#include "repair/repair.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, const char* four) { b.insert(b.end(), four, four + 4); }
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void setSize(Bytes& b, std::size_t sizeAt) {
    avi::putU32(b.data() + sizeAt, static_cast<std::uint32_t>(b.size() - sizeAt - 4));
}

// The reference: "RIFF" "AVI ", the header list with "avih" and two stream
// lists, an empty movie list and an empty index.
Bytes reference() {
    Bytes f;
    put(f, "RIFF");
    put32(f, 0);
    put(f, "AVI ");
    put(f, "LIST");
    const std::size_t hdrl = f.size();
    put32(f, 0);
    put(f, "hdrl");
    put(f, "avih");
    put32(f, 56);
    for (std::uint32_t v : {40000u, 0u, 0u, 0x10u, 0u, 0u, 2u, 0u, 160u, 120u, 0u, 0u, 0u, 0u}) put32(f, v);

    put(f, "LIST");
    std::size_t strl = f.size();
    put32(f, 0);
    put(f, "strl");
    put(f, "strh");
    put32(f, 56);
    put(f, "vids");
    put(f, "MJPG");
    for (std::uint32_t v : {0u, 0u, 0u, 1u, 25u, 0u, 0u, 0u, ~0u, 0u}) put32(f, v);
    put16(f, 0), put16(f, 0), put16(f, 160), put16(f, 120);
    put(f, "strf");
    put32(f, 40);
    put32(f, 40), put32(f, 160), put32(f, 120);
    put16(f, 1), put16(f, 24);
    put(f, "MJPG");
    for (int i = 0; i < 5; ++i) put32(f, 0);
    setSize(f, strl);

    put(f, "LIST");
    strl = f.size();
    put32(f, 0);
    put(f, "strl");
    put(f, "strh");
    put32(f, 56);
    put(f, "auds");
    put32(f, 0);
    for (std::uint32_t v : {0u, 0u, 0u, 1u, 44100u, 0u, 0u, 0u, ~0u, 4u}) put32(f, v);
    for (int i = 0; i < 4; ++i) put16(f, 0);
    put(f, "strf");
    put32(f, 18);
    put16(f, 1), put16(f, 2), put32(f, 44100), put32(f, 44100 * 4), put16(f, 4), put16(f, 16), put16(f, 0);
    setSize(f, strl);
    setSize(f, hdrl);

    put(f, "LIST");
    put32(f, 4);
    put(f, "movi");
    put(f, "idx1");
    put32(f, 0);
    setSize(f, 4);
    return f;
}

// The new file as far as the checks read it: its first MiB (the header
// and the fragment's bytes) and what lies from the end of its movie list on
// (the index). Between them lies the zero gap behind a cut-off last chunk,
// which may run to hundreds of MiB: read as zeros, not from the disk.
class NewFile {
public:
    explicit NewFile(const fs::path& p) {
        std::error_code ec;
        size = fs::file_size(p, ec);
        if (ec) size = 0;
        head_ = fuzz::readRange(p, 0, std::min<std::uint64_t>(size, 1u << 20));
        std::uint64_t movieEnd = head_.size();
        // The movie list's end by the top-level walk, as the checks find it.
        for (std::uint64_t q = 12; q + 12 <= head_.size();) {
            const std::uint32_t s = avi::getU32(head_.data() + q + 4);
            if (std::memcmp(head_.data() + q, "LIST", 4) == 0 && std::memcmp(head_.data() + q + 8, "movi", 4) == 0) {
                movieEnd = q + 8 + std::uint64_t{s};
                break;
            }
            q += 8 + std::uint64_t{s} + (s & 1);
        }
        tailAt_ = std::max<std::uint64_t>(head_.size(), std::min(movieEnd, size));
        tail_ = fuzz::readRange(p, tailAt_, std::min<std::uint64_t>(size - tailAt_, 16u << 20));
    }
    std::uint64_t size = 0;
    std::uint8_t get(std::uint64_t p) const {
        if (p < head_.size()) return head_[p];
        if (p >= tailAt_ && p - tailAt_ < tail_.size()) return tail_[p - tailAt_];
        return 0;
    }
    // 16 bytes from `p` on.
    std::array<std::uint8_t, 16> at(std::uint64_t p) const {
        std::array<std::uint8_t, 16> b{};
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = get(p + i);
        return b;
    }
    std::uint32_t u32(std::uint64_t p) const { return avi::getU32(at(p).data()); }

private:
    Bytes head_;
    std::uint64_t tailAt_ = 0;
    Bytes tail_;
};

bool digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

bool typeChar(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) || c == '_'; }

unsigned streamOf(const std::uint8_t* id) { return static_cast<unsigned>((id[0] - '0') * 10 + (id[1] - '0')); }

// The chunk types writers put into movie lists: video, sound, interleaved
// DV, palette changes, text and subtitles.
bool writersType(const std::uint8_t* id) {
    static const char* const kTypes[] = {"dc", "db", "wb", "__", "pc", "tx", "sb"};
    for (const char* t : kTypes)
        if (id[2] == t[0] && id[3] == t[1]) return true;
    return false;
}

// A chunk of stream data the chunk rules believe: two digits and one of
// the writers' types, or any type (letters, digits, '_') for a stream the
// reference declares.
bool streamChunk(const std::uint8_t* id) {
    if (!digit(id[0]) || !digit(id[1]) || !typeChar(id[2]) || !typeChar(id[3])) return false;
    return writersType(id) || streamOf(id) < 2;
}

bool videoChunk(const std::uint8_t* id) {
    return (id[2] == 'd' && (id[3] == 'c' || id[3] == 'b')) || (id[2] == '_' && id[3] == '_');
}

bool is(const std::uint8_t* id, const char* four) { return std::memcmp(id, four, 4) == 0; }

// Filler, lists and standard indexes: stepped over by the scan, never listed.
bool skippedChunk(const std::uint8_t* id) {
    return is(id, "LIST") || is(id, "JUNK") || (id[0] == 'i' && id[1] == 'x' && digit(id[2]) && digit(id[3]));
}

// Any chunk header a walk may step on. What else stands there is damage.
bool chunkHeaderShape(const std::uint8_t* id) {
    return (digit(id[0]) && digit(id[1]) && typeChar(id[2]) && typeChar(id[3])) || skippedChunk(id);
}

struct Entry {
    std::uint8_t id[4];
    std::uint32_t flags, offset, size;
};

void checkNewFile(const NewFile& out, const repair::Report& report) {
    using fuzz::finding;
    // The movie list: the top-level walk of the header the rebuild wrote.
    std::uint64_t movieBase = 0;
    for (std::uint64_t p = 12; p + 12 <= out.size;) {
        const std::uint32_t size = out.u32(p + 4);
        if (std::memcmp(out.at(p).data(), "LIST", 4) == 0 && std::memcmp(out.at(p + 8).data(), "movi", 4) == 0) {
            movieBase = p + 8;
            break;
        }
        p += 8 + std::uint64_t{size} + (size & 1);
    }
    if (movieBase == 0) finding("the new file has no movie list the top-level walk reaches");
    if (std::memcmp(out.at(0).data(), "RIFF", 4) != 0 || out.u32(4) + std::uint64_t{8} > out.size)
        finding("the new file's RIFF chunk is wrong");
    const std::uint64_t movieEnd = movieBase + out.u32(movieBase - 4);
    if (movieEnd + 8 > out.size || std::memcmp(out.at(movieEnd).data(), "idx1", 4) != 0)
        finding("no idx1 at the end of the new file's movie list");
    const std::uint32_t indexSize = out.u32(movieEnd + 4);
    if (indexSize % 16 != 0 || movieEnd + 8 + indexSize > out.size) finding("idx1's size is wrong");
    std::vector<Entry> entries(indexSize / 16);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto entry = out.at(movieEnd + 8 + 16 * i);
        const std::uint8_t* e = entry.data();
        std::memcpy(entries[i].id, e, 4);
        entries[i].flags = avi::getU32(e + 4);
        entries[i].offset = avi::getU32(e + 8);
        entries[i].size = avi::getU32(e + 12);
    }
    if (entries.size() != report.entries) finding("idx1 holds another number of entries than the report says");

    // Every entry is a chunk of the list, in order, without overlap.
    std::uint64_t next = 4;  // from "movi": where the next chunk may begin
    std::uint32_t video = 0;
    for (const Entry& e : entries) {
        const std::uint64_t at = movieBase + e.offset;
        if (std::getenv("FUZZ_REBUILD_SHOW"))
            std::fprintf(stderr, "entry %.4s flags %x offset %u size %u\n", reinterpret_cast<const char*>(e.id),
                         e.flags, e.offset, e.size);
        if (e.offset < next) finding("an index entry out of order, or inside the chunk before it");
        if (at + 8 + e.size > movieEnd) finding("an index entry reaches beyond the movie list");
        if (std::memcmp(out.at(at).data(), e.id, 4) != 0 || out.u32(at + 4) != e.size)
            finding("an index entry names no chunk of that id and size");
        if (!streamChunk(e.id)) finding("an index entry names no chunk of stream data");
        // A chunk of odd size may be followed by the next one without its
        // pad byte, as some writers leave them: the scan takes both.
        next = std::uint64_t{e.offset} + 8 + e.size;
        video += videoChunk(e.id);
    }
    if (out.u32(48) != video) finding("dwTotalFrames is not the number of video entries");

    // The walk from the list's first chunk: a chain of chunk headers, each
    // leading exactly to the next (or to the list's end), into "rec " lists
    // and over filler, other lists and standard indexes. Its chunks of
    // stream data are listed; the index may go on past where the chain
    // breaks (the scan steps over damage), but never skips a link of it.
    // The first chunks of stream data are those the reference was held
    // against: a stream it lacks among them should have been refused.
    std::size_t k = 0;  // the next entry to meet
    unsigned held = 0;
    std::uint64_t p = movieBase + 4;
    const auto leadsOn = [&](std::uint64_t end) {
        return end == movieEnd || end - 1 == movieEnd ||
               (end + 8 <= movieEnd && chunkHeaderShape(out.at(end).data()));
    };
    while (p + 12 <= movieEnd) {
        const auto head = out.at(p);
        const std::uint8_t* id = head.data();
        const std::uint32_t size = out.u32(p + 4);
        const std::uint64_t end = p + 8 + std::uint64_t{size} + (size & 1);
        if (is(id, "LIST") && is(id + 8, "rec ") && size >= 4 && p + 8 + size <= movieEnd) {
            p += 12;
            continue;
        }
        if (!chunkHeaderShape(id) || p + 8 + size > movieEnd || !leadsOn(end)) break;
        if (skippedChunk(id)) {
            p = end;
            continue;
        }
        if (!streamChunk(id)) break;
        if (k >= entries.size() || movieBase + entries[k].offset != p) {
            std::fprintf(stderr, "%.4s at %llu\n", reinterpret_cast<const char*>(id),
                         static_cast<unsigned long long>(p - movieBase));
            finding("a chained chunk of stream data in the movie list is missing from idx1");
        }
        if (++held <= 64 && streamOf(id) >= 2) {
            std::fprintf(stderr, "%.4s at %llu\n", reinterpret_cast<const char*>(id),
                         static_cast<unsigned long long>(p - movieBase));
            finding("one of the first chunks names a stream the reference lacks, and it was taken");
        }
        ++k;
        p = end;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::finding;
    static const fs::path ref = [] {
        const fs::path p = fuzz::scratchDir() / "reference.avi";
        const Bytes r = reference();
        fuzz::writeBytes(p, r.data(), r.size());
        return p;
    }();
    const fs::path file = fuzz::scratchDir() / "fragment.avi";
    const fs::path out = fuzz::scratchDir() / "rebuilt.avi";
    fuzz::writeBytes(file, data, size);

    repair::Options options;
    options.tempPath = fuzz::scratchDir() / "~temp.idx";
    repair::Options dry = options;
    dry.dryRun = true;
    fuzz::QuietWindow checkWindow, window;
    const repair::Report check = rebuild::run(checkWindow, file, ref, out, dry);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(out, ec))) finding("a check made a new file");
    const repair::Report report = rebuild::run(window, file, ref, out, options);

    const bool made = fs::exists(fs::symlink_status(out, ec));
    const Bytes after = fuzz::readRange(file, 0, static_cast<std::uint64_t>(size) + 1);
    if (after.size() != size || (size > 0 && std::memcmp(after.data(), data, size) != 0))
        finding("the input file changed");
    if (check.result != report.result || check.reason != report.reason || check.entries != report.entries ||
        check.frames != report.frames)
        finding("the check and the run disagree");
    if (report.result == repair::Result::Completed) {
        if (report.reason != repair::Reason::None) finding("a reason for a completed run");
        if (!made || report.output != out) finding("a completed run without its new file");
        // A rebuilt RIFF chunk holds at most 1 GiB: a larger result is
        // AVI 2.0 or refused, whatever size a chunk cut off by the
        // fragment's end claims. (A file with its own header is repaired
        // into the new file exactly as in place, where a cut-off last chunk
        // may be kept whole up to the 32-bit sizes.)
        const auto bytes = fs::file_size(out, ec);
        if (report.headerFrom == repair::Report::HeaderFrom::Reference && !ec && bytes > (std::uint64_t{1} << 30)) {
            std::fprintf(stderr, "new file of %llu bytes from %zu\n", static_cast<unsigned long long>(bytes), size);
            finding("a new file over 1 GiB");
        }
        if (report.headerFrom == repair::Report::HeaderFrom::Reference) checkNewFile(NewFile(out), report);
    } else {
        if (made) finding("a run that did not complete left a new file");
        if (report.reason == repair::Reason::None) finding("no reason for a run that did not complete");
    }
    fs::remove(out, ec);
    fs::remove(options.tempPath, ec);
    return 0;
}
