// A whole repair run over arbitrary bytes, checked after every run against
// what a repair may do to a file:
//
// - it ends (libFuzzer's -timeout catches a hang);
// - without a failing disk it never says a read or write failed, and a run
//   that does not complete leaves the file byte for byte as it was;
// - a completed run changes nothing but the new index, the RIFF size (4),
//   dwTotalFrames (48), the movie list's size field and each stream
//   header's dwLength, and writes exactly the values the index it wrote
//   implies (and, over a longer old index, a "JUNK" header for the rest of
//   it); the RIFF chunk ends with the index, or with a "JUNK" chunk right
//   behind it; files that may be AVI 2.0 (several RIFF segments, or a header
//   with AVI 2.0 parts) are held only to the other rules;
// - the index lies at the movie list's new end, lists chunks that are
//   really there (its offsets counted from "movi", or from the start of the
//   file where the old index counted them so), in file order and without
//   overlap, and the file grows only by the index and the gap behind a
//   cut-off last chunk; an entry that is no chunk of a stream (a list, a
//   writer's marker, a chunk of no stream) is one the old index held;
// - every chunk the input's own "idx1" lists and that is intact in the input
//   (its id and size where the entry says) is in the new index: a repair
//   never loses what the writer's index vouches for;
// - "~temp.idx" is gone, whatever the ending;
// - the stop button is off and the repair button on (the file is still
//   there); a run that did not complete says why (Report::reason), one that
//   completed gives no reason; nothing changed the file, so no run may say
//   it did.
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "avi/endian.h"
#include "avi/fourcc.h"
#include "core/texts.h"
#include "fuzz_support.h"
#include "repair/repair.h"

using namespace tolvane;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct MovieList {
    std::uint64_t base;     // file offset of "movi"
    std::uint64_t sizePos;  // file offset of the list's size field
};

// The top-level walk from the header list's size field: each step reads a
// size and the 4 bytes behind it and moves on by 8 + size, until those 4
// bytes are "movi". Positions grow by at least 8 per step.
std::optional<MovieList> findMovieList(const std::uint8_t* b, std::size_t n) {
    std::uint64_t p = 16;
    std::uint32_t s = 0;
    for (;;) {
        p += s;
        if (p + 8 > n) return std::nullopt;
        s = avi::getU32(b + p);
        const bool movi = std::memcmp(b + p + 4, "movi", 4) == 0;
        p += 8;
        if (movi) return MovieList{p - 4, p - 8};
    }
}

// The file as the repair should have left it: the old bytes, the new index
// (inside them or behind a zero gap), and any single bytes written in the gap.
class Image {
public:
    Image(const std::uint8_t* data, std::size_t n) : head_(data, data + n), size_(n) {}

    void writeIndex(std::uint64_t at, const Bytes& index) {
        if (at < head_.size()) {
            if (at + index.size() > head_.size()) head_.resize(at + index.size());
            std::memcpy(head_.data() + at, index.data(), index.size());
        } else {
            indexAt_ = at;
            index_ = index;
        }
        size_ = std::max<std::uint64_t>(size_, at + index.size());
    }
    std::uint64_t size() const { return size_; }
    std::uint8_t get(std::uint64_t p) const {
        if (p < head_.size()) return head_[p];
        if (!index_.empty() && p >= indexAt_ && p - indexAt_ < index_.size()) return index_[p - indexAt_];
        const auto it = gap_.find(p);
        return it == gap_.end() ? 0 : it->second;
    }
    void set(std::uint64_t p, std::uint8_t v) {
        if (p < head_.size()) head_[p] = v;
        else if (!index_.empty() && p >= indexAt_ && p - indexAt_ < index_.size()) index_[p - indexAt_] = v;
        else gap_[p] = v;
    }
    std::uint32_t u32(std::uint64_t p) const {
        std::uint8_t b[4] = {get(p), get(p + 1), get(p + 2), get(p + 3)};
        return avi::getU32(b);
    }
    void putU32(std::uint64_t p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) set(p + i, static_cast<std::uint8_t>(v >> (8 * i)));
    }
    bool is(std::uint64_t p, const char* four) const {
        for (int i = 0; i < 4; ++i)
            if (get(p + i) != static_cast<std::uint8_t>(four[i])) return false;
        return true;
    }

    const Bytes& head() const { return head_; }
    std::uint64_t indexAt() const { return indexAt_; }
    const Bytes& index() const { return index_; }
    const std::map<std::uint64_t, std::uint8_t>& gap() const { return gap_; }

private:
    Bytes head_;
    std::uint64_t indexAt_ = 0;
    Bytes index_;
    std::uint64_t size_;
    std::map<std::uint64_t, std::uint8_t> gap_;
};

// The stream-header walk from offset 88 over the file as it is after the
// index and size writes, setting each video and audio stream's dwLength
// ("iavs", interleaved DV, counts its frames as video does). A length that
// already counts the stream's content in a unit readers use (chunks, bytes
// over dwSampleSize or over nBlockAlign) stays. A block found inside the
// movie list or the new index is movie data, and is left alone.
void patchStreamLengths(Image& img, const std::array<std::uint32_t, 100>& count,
                        const std::array<std::uint64_t, 100>& bytes, std::uint64_t protectFrom,
                        std::uint64_t protectTo) {
    std::uint64_t pos = 88;
    unsigned streams = 0;
    while (pos + 8 <= img.size() && img.is(pos, "LIST")) {
        const std::uint32_t size = img.u32(pos + 4);
        if (pos + 12 <= img.size() && img.is(pos + 8, "strl")) {
            const unsigned n = streams++;
            const std::uint64_t block = pos + 20;
            const bool inMovieData = block + 64 > protectFrom && block < protectTo;
            if (pos + 20 <= img.size() && img.is(pos + 12, "strh") && block + 64 <= img.size() &&
                !inMovieData) {
                const std::uint32_t c = n < 100 ? count[n] : 0;
                const std::uint64_t b = n < 100 ? bytes[n] : 0;
                const std::uint32_t now = img.u32(block + 32);
                if (img.is(block, "vids") || img.is(block, "iavs")) {
                    if (now != c) img.putU32(block + 32, c);
                } else if (img.is(block, "auds")) {
                    const std::uint32_t sampleSize = img.u32(block + 44);
                    // WAVEFORMATEX behind "strf": nAvgBytesPerSec at +8,
                    // nBlockAlign at +12 of its data.
                    const std::uint32_t strhSize = img.u32(pos + 16);
                    const std::uint64_t strf = block + strhSize + (strhSize & 1);
                    std::uint32_t avg = 0, align = 0;
                    if (strf + 8 + 20 <= img.size() && img.is(strf, "strf")) {
                        avg = img.u32(strf + 16);
                        align = img.u32(strf + 20) & 0xFFFF;
                    }
                    const std::uint32_t scale = img.u32(block + 20), rate = img.u32(block + 24);
                    bool fits = now == c;
                    for (const std::uint64_t unit : {std::uint64_t{sampleSize}, std::uint64_t{align}})
                        if (unit > 0 && now == b / unit) fits = true;
                    std::uint64_t unit = sampleSize;
                    if (sampleSize > 0 && align > 0 && align != sampleSize && scale > 0 &&
                        std::uint64_t{avg} * scale == std::uint64_t{align} * rate)
                        unit = align;
                    if (!fits) img.putU32(block + 32, unit > 0 ? static_cast<std::uint32_t>(b / unit) : c);
                }
            }
        }
        pos += 8 + static_cast<std::uint64_t>(size);
    }
}

// How many stream lists the header walk from offset 88 reaches.
unsigned declaredStreams(const std::uint8_t* b, std::size_t n) {
    std::uint64_t pos = 88;
    unsigned streams = 0;
    for (int visits = 0; pos + 12 <= n && std::memcmp(b + pos, "LIST", 4) == 0 && visits < 10000; ++visits) {
        if (std::memcmp(b + pos + 8, "strl", 4) == 0) ++streams;
        pos += 8 + static_cast<std::uint64_t>(avi::getU32(b + pos + 4));
    }
    return streams;
}

// The input's own "idx1" behind its first movie list (past "JUNK" chunks),
// and where its offsets count from: "movi", or the start of the file, as
// the first of its first 16 entries that leads to its chunk says. None
// where no entry leads to one.
struct OldIndex {
    std::uint64_t entries = 0;  // file offset of the first entry
    std::uint64_t count = 0;
    std::uint64_t base = 0;
};

std::optional<OldIndex> oldIndexOf(const std::uint8_t* b, std::size_t n, std::uint64_t movieBase,
                                   std::uint32_t movieSize) {
    if (movieSize == 0) return std::nullopt;
    std::uint64_t p = movieBase + movieSize + (movieSize & 1);
    for (int i = 0; i < 4 && p + 8 <= n; ++i) {
        const std::uint32_t size = avi::getU32(b + p + 4);
        if (std::memcmp(b + p, "idx1", 4) == 0) {
            const std::uint64_t count = std::min<std::uint64_t>(size / 16, (n - p - 8) / 16);
            for (std::uint64_t k = 0; k < std::min<std::uint64_t>(count, 16); ++k) {
                const std::uint8_t* e = b + p + 8 + 16 * k;
                for (const std::uint64_t base : {movieBase, std::uint64_t{0}}) {
                    const std::uint64_t at = base + avi::getU32(e + 8);
                    if (at + 8 <= n && std::memcmp(b + at, e, 4) == 0 &&
                        avi::getU32(b + at + 4) == avi::getU32(e + 12))
                        return OldIndex{p + 8, count, base};
                }
            }
            return std::nullopt;
        }
        if (std::memcmp(b + p, "JUNK", 4) != 0) return std::nullopt;
        p += 8 + static_cast<std::uint64_t>(size) + (size & 1);
    }
    return std::nullopt;
}

// An id that may name a chunk of data: printable, and no list, filler or
// index of the file's own structure.
bool namesData(const std::uint8_t* id) {
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    for (const char* own : {"LIST", "JUNK", "idx1", "RIFF", "movi"})
        if (std::memcmp(id, own, 4) == 0) return false;
    return !(id[0] == 'i' && id[1] == 'x' && std::isdigit(id[2]) && std::isdigit(id[3]));
}

// A file that may be repaired as AVI 2.0: a first segment whose size leads
// to another "RIFF", or anything that names a later segment ("AVIX"), a
// super index ("indx") or the whole file's frame count ("dmlh"). Such a
// file is repaired with standard and super indexes, a write set the
// single-list image below does not describe. A file without any of them
// must take the single-list repair.
bool mayBeOpenDml(const std::uint8_t* b, std::size_t n) {
    if (n < 8) return false;
    const std::uint64_t end = 8 + static_cast<std::uint64_t>(avi::getU32(b + 4));
    for (std::uint64_t at : {end, end + (end & 1)})
        if (at + 4 <= n && std::memcmp(b + at, "RIFF", 4) == 0) return true;
    const std::string_view all(reinterpret_cast<const char*>(b), n);
    for (const char* code : {"AVIX", "indx", "dmlh"})
        if (all.find(code) != std::string_view::npos) return true;
    return false;
}

void checkCompleted(const fs::path& path, const std::uint8_t* data, std::size_t size, const repair::Report& report) {
    using fuzz::finding;
    const auto movie = findMovieList(data, size);
    if (!movie) finding("completed without a movie list");
    if (!report.indexOffset) finding("completed without an index position");
    const std::uint64_t indexAt = *report.indexOffset;
    if (movie->sizePos - 4 < 88) finding("completed with a movie list inside the main header");
    if (indexAt < movie->base + 4) finding("index in front of the movie list's first chunk");
    const std::uint64_t cursor = indexAt - movie->base;
    if (cursor > 0xFFFFFFFFull) finding("index beyond what a 32-bit size can reach");
    const std::uint64_t indexLen = 8 + 16 * static_cast<std::uint64_t>(report.entries);

    const std::uint64_t finalSize = fs::file_size(path);
    if (finalSize != std::max<std::uint64_t>(size, indexAt + indexLen))
        finding("the file grew by more than the index (or was cut)");

    // The entries as written: real chunks of the old file, in file order,
    // none overlapping the next, the index behind the last of them.
    const Bytes written = fuzz::readRange(path, indexAt, indexLen);
    if (written.size() != indexLen) finding("index cut short");
    if (std::memcmp(written.data(), "idx1", 4) != 0) finding("no \"idx1\" at the index position");
    if (avi::getU32(written.data() + 4) != 16 * report.entries) finding("index size field wrong");
    std::array<std::uint32_t, 100> count{};
    std::array<std::uint64_t, 100> bytes{};
    std::uint32_t frames = 0;
    // Offsets count from "movi", or from the start of the file as the old
    // index did: the first entry says which.
    std::uint64_t offsetBase = movie->base;
    if (report.entries > 0) {
        const std::uint8_t* e = written.data() + 8;
        const auto holds = [&](std::uint64_t at) {
            return at + 8 <= size && std::memcmp(data + at, e, 4) == 0 &&
                   avi::getU32(data + at + 4) == avi::getU32(e + 12);
        };
        const std::uint32_t offset = avi::getU32(e + 8);
        if (!holds(movie->base + offset) && offset >= movie->base && holds(offset)) offsetBase = 0;
    }
    // Relative position where the next chunk may start: behind this one's
    // data (its pad byte may be the next chunk's first byte when damage put
    // the chunks at odd positions).
    const unsigned declared = declaredStreams(data, size);
    const auto old = oldIndexOf(data, size, movie->base, avi::getU32(data + movie->sizePos));
    // The old index's entries as (id, offset from "movi", size).
    std::set<std::tuple<std::uint32_t, std::uint64_t, std::uint32_t>> oldEntries;
    if (old) {
        for (std::uint64_t k = 0; k < old->count; ++k) {
            const std::uint8_t* e = data + old->entries + 16 * k;
            oldEntries.emplace(avi::getU32(e), old->base + avi::getU32(e + 8) - movie->base,
                               avi::getU32(e + 12));
        }
    }
    std::set<std::uint64_t> indexed;  // offsets from "movi" of the new index's entries
    std::uint64_t nextFree = 4;
    for (std::uint32_t i = 0; i < report.entries; ++i) {
        const std::uint8_t* e = written.data() + 8 + 16 * static_cast<std::size_t>(i);
        const avi::FourCC id(e);
        const std::uint32_t offset =
            static_cast<std::uint32_t>(avi::getU32(e + 8) + offsetBase - movie->base);
        const std::uint32_t length = avi::getU32(e + 12);
        indexed.insert(offset);
        // A chunk of a stream: a type writers use, or a declared stream's own.
        const bool ofStream =
            avi::isDataChunk(id) || (avi::hasStreamChunkShape(id) && avi::streamNumber(id) < declared);
        if (!ofStream) {
            // Kept beside them only as the old index held it.
            if (!oldEntries.count({avi::getU32(e), offset, length}))
                finding("index entry for no chunk of a stream that the old index did not hold");
            if (offset == 0 && length == 0) continue;  // a writer's marker at the head
            if (std::memcmp(e, "rec ", 4) == 0) {
                if (movie->base + offset + 12 > size ||
                    std::memcmp(data + movie->base + offset, "LIST", 4) != 0)
                    finding("index entry for a list that is not there");
                nextFree = static_cast<std::uint64_t>(offset) + 12;
                continue;
            }
        }
        if (offset < nextFree) finding("index entries out of order or overlapping");
        const std::uint64_t at = movie->base + offset;
        if (at + 8 > size) finding("index entry for a chunk header outside the old file");
        if (std::memcmp(data + at, e, 4) != 0 || avi::getU32(data + at + 4) != length)
            finding("index entry does not match the chunk header at its offset");
        nextFree = static_cast<std::uint64_t>(offset) + 8 + length;
        if (!ofStream || avi::isPaletteChange(id)) continue;
        if (avi::isVideoChunk(id)) ++frames;
        const unsigned n = avi::streamNumber(id);
        ++count[n];
        bytes[n] += length;
    }
    // Nothing the writer's index vouches for is lost.
    if (old) {
        for (std::uint64_t k = 0; k < old->count; ++k) {
            const std::uint8_t* e = data + old->entries + 16 * k;
            const std::uint64_t at = old->base + avi::getU32(e + 8);
            const std::uint32_t length = avi::getU32(e + 12);
            if (!namesData(e) || at + 8 + std::uint64_t{length} > size) continue;
            if (std::memcmp(data + at, e, 4) != 0 || avi::getU32(data + at + 4) != length) continue;
            if (at < movie->base || !indexed.count(at - movie->base))
                finding("a chunk the old index listed and the file held is not in the new index");
        }
    }
    if (frames != report.frames) finding("frame count differs from the video entries");
    if (cursor < nextFree) finding("index written over the last indexed chunk");
    if (indexAt > size && (report.entries == 0 || cursor > nextFree + 1))
        finding("file grew beyond the old end without a cut-off last chunk");

    // What the file must now hold.
    Image img(data, size);
    img.writeIndex(indexAt, written);
    // A shorter index over an old one: the rest of the old index becomes one
    // "JUNK" chunk (its pad byte the old index's last byte).
    const std::uint64_t indexEnd = indexAt + indexLen;
    if (indexAt + 8 <= size && std::memcmp(data + indexAt, "idx1", 4) == 0) {
        const std::uint64_t oldEnd =
            std::min<std::uint64_t>(indexAt + 8 + avi::getU32(data + indexAt + 4), size);
        if (oldEnd >= indexEnd + 8) {
            const std::uint64_t junk = (oldEnd - indexEnd - 8) & ~std::uint64_t{1};
            for (int i = 0; i < 4; ++i) img.set(indexEnd + i, static_cast<std::uint8_t>("JUNK"[i]));
            img.putU32(indexEnd + 4, static_cast<std::uint32_t>(junk));
        }
    }
    // The RIFF chunk ends with the index, or with the "JUNK" chunk behind it
    // (and its pad byte) where that lies inside the file.
    std::uint64_t riffEnd = indexEnd;
    if (indexEnd + 8 <= img.size() && img.is(indexEnd, "JUNK")) {
        const std::uint32_t junk = img.u32(indexEnd + 4);
        const std::uint64_t end = indexEnd + 8 + junk;
        if (end <= img.size()) riffEnd = end + (junk & 1) <= img.size() ? end + (junk & 1) : end;
    }
    img.putU32(4, static_cast<std::uint32_t>(riffEnd - 8));
    if (img.size() < 88) finding("completed on a file too short for its main header");
    img.putU32(48, frames);
    img.putU32(movie->sizePos, static_cast<std::uint32_t>(cursor));
    patchStreamLengths(img, count, bytes, movie->sizePos - 4, indexAt + indexLen);
    if (img.size() != finalSize) finding("file size differs from the expected image");

    const Bytes head = fuzz::readRange(path, 0, img.head().size());
    if (head != img.head()) {
        for (std::size_t i = 0; i < head.size() && i < img.head().size(); ++i)
            if (head[i] != img.head()[i]) {
                std::fprintf(stderr, "first difference at %zu: file %u, expected %u\n", i, head[i], img.head()[i]);
                break;
            }
        finding("bytes changed outside the index and the header fields");
    }
    if (!img.index().empty()) {
        if (fuzz::readRange(path, img.indexAt(), img.index().size()) != img.index())
            finding("index bytes differ from the expected image");
        // The gap behind a cut-off chunk reads as zeros; look when it is small.
        const std::uint64_t gap = img.indexAt() - img.head().size();
        if (gap <= (1u << 20)) {
            const Bytes g = fuzz::readRange(path, img.head().size(), gap);
            for (std::size_t i = 0; i < g.size(); ++i)
                if (g[i] != img.get(img.head().size() + i)) finding("gap behind the cut-off chunk not zero");
        }
    }
    const Bytes sizeField = fuzz::readRange(path, movie->sizePos, 4);
    if (sizeField.size() != 4 || movie->base + avi::getU32(sizeField.data()) != indexAt)
        finding("the movie list does not end at the new index");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::finding;
    const fs::path path = fuzz::scratchDir() / "input.avi";
    const fs::path temp = fuzz::scratchDir() / "~temp.idx";
    fuzz::writeBytes(path, data, size);

    fuzz::QuietWindow window;
    repair::Options options;
    options.tempPath = temp;
    const repair::Report report = repair::run(window, path, options);

    std::error_code ec;
    const bool tempLeft = fs::exists(temp, ec);
    fs::remove(temp, ec);
    if (tempLeft) finding("\"~temp.idx\" left behind");
    if (window.stopEnabled || !window.repairEnabled) finding("a button left stuck");
    if ((report.result == repair::Result::Completed) != (report.reason == repair::Reason::None))
        finding("a reason for a completed run, or none for a failed one");
    if (window.logged(texts::kFileChanged)) finding("a file nobody touched reported as changed");

    if (window.logged(texts::kWriteFailed) || window.logged(texts::kReadFailed))
        finding("a read or write failure reported where the disk did not fail");
    if ((report.result == repair::Result::Completed) != window.logged(texts::kCompleted))
        finding("result and completion line disagree");

    if (report.result == repair::Result::Completed) {
        if (!mayBeOpenDml(data, size)) checkCompleted(path, data, size, report);
    } else {
        const Bytes after = fuzz::readRange(path, 0, static_cast<std::uint64_t>(size) + 1);
        if (after.size() != size || (size > 0 && std::memcmp(after.data(), data, size) != 0))
            finding("a run that did not complete changed the file");
    }
    return 0;
}
