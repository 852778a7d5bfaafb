/*
 * Checks the file by structure in two passes. The first walks the top-level RIFF segments by their
 * sizes and notes where each one's movie list lies. The second walks the first segment's header
 * list, taking the main header's total frames, the odml frame count and, for each strl, the stream
 * header fields and every chunk reached through its super index and standard indexes. Every read
 * goes through Reader, which checks the range against the file size and then seeks. Any violation
 * throws through fault(), and streams are numbered by the order of their strl lists.
 */
#include "support/odml_reader.h"

#include <fstream>
#include <stdexcept>

namespace tolvane::test {

namespace {

// Reads bounded ranges by seeking, so only the bytes asked for are read.
class Reader {
public:
    explicit Reader(const std::filesystem::path& path)
        : in_(path, std::ios::binary), size_(std::filesystem::file_size(path)) {
        if (!in_) throw std::runtime_error("cannot open " + path.string());
    }
    std::uint64_t size() const { return size_; }
    Bytes bytes(std::uint64_t pos, std::uint64_t n) {
        // Written as two comparisons so that pos + n can't wrap around.
        if (pos > size_ || size_ - pos < n)
            throw std::runtime_error("read beyond the end of the file at " + std::to_string(pos));
        Bytes b(static_cast<std::size_t>(n));
        // Clears any failure or end-of-file state left by an earlier read, which would otherwise
        // make this seek fail.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(pos));
        in_.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
        if (!in_) throw std::runtime_error("read failed at " + std::to_string(pos));
        return b;
    }
    std::string text(std::uint64_t pos) {
        const Bytes b = bytes(pos, 4);
        return std::string(b.begin(), b.end());
    }
    std::uint32_t u32(std::uint64_t pos) { return get32(bytes(pos, 4), 0); }

private:
    std::ifstream in_;
    std::uint64_t size_;
};

std::uint64_t even(std::uint64_t v) { return v + (v & 1); }

[[noreturn]] void fault(const std::string& what) { throw std::runtime_error(what); }

std::uint64_t get64(const Bytes& b, std::size_t at) {
    // Assembles a 64-bit value from two 32-bit halves, low first.
    return static_cast<std::uint64_t>(get32(b, at)) | (static_cast<std::uint64_t>(get32(b, at + 4)) << 32);
}

// Two decimal digits of n: 5 gives "05".
std::string digits(unsigned n) {
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

}  // namespace

OdmlView readOdml(const std::filesystem::path& path) {
    Reader r(path);
    OdmlView view;

    // Segments by their RIFF sizes.
    std::uint64_t p = 0;
    while (p < r.size()) {
        // A segment needs at least a RIFF header and a LIST header, 24 bytes. Fewer trailing bytes
        // are an error, not ignored.
        if (r.size() - p < 24) fault("bytes behind the last segment at " + std::to_string(p));
        if (r.text(p) != "RIFF") fault("no RIFF at " + std::to_string(p));
        const std::string form = r.text(p + 8);
        // Only the first segment may be "AVI "; every later one must be "AVIX".
        if (form != (view.segments.empty() ? "AVI " : "AVIX"))
            fault("segment form " + form + " at " + std::to_string(p));
        OdmlView::SegmentView seg;
        seg.start = p;
        // end is exclusive and includes the 8-byte RIFF header.
        seg.end = p + 8 + r.u32(p + 4);
        if (seg.end > r.size())
            fault("segment at " + std::to_string(p) + " claims bytes beyond the end of the file");
        // Its movie list among its top-level chunks.
        std::uint64_t q = p + 12;
        while (q + 12 <= seg.end) {
            const std::uint32_t size = r.u32(q + 4);
            // Top-level chunks are stepped by their padded sizes, and the first LIST movi is
            // taken.
            if (r.text(q) == "LIST" && r.text(q + 8) == "movi") {
                // movieBase is the position of the "movi" type, from which standard index offsets
                // count. It can't be 0 for a found list, so 0 below means none was found.
                seg.movieBase = q + 8;
                seg.movieEnd = q + 8 + size;
                if (seg.movieEnd > seg.end) fault("movie list beyond its segment at " + std::to_string(q));
                break;
            }
            q += 8 + even(size);
        }
        if (seg.movieBase == 0) fault("no movie list in the segment at " + std::to_string(p));
        view.segments.push_back(seg);
        // The next segment starts at the even position after this one.
        p = even(seg.end);
    }
    if (view.segments.empty()) fault("no segment");

    auto inMovieList = [&](std::uint64_t from, std::uint64_t to) -> const OdmlView::SegmentView* {
        for (const auto& s : view.segments)
            if (from >= s.movieBase + 4 && to <= s.movieEnd) return &s;
        return nullptr;
    };

    // The header list.
    if (r.text(12) != "LIST" || r.text(20) != "hdrl") fault("no header list");
    // The hdrl size counts from its type at byte 20, so this is the list's exclusive end.
    const std::uint64_t hdrlEnd = 20 + static_cast<std::uint64_t>(r.u32(16));
    // avih starts at 24 and its data at 32; total frames is its fifth dword, at 48.
    view.totalFrames = r.u32(48);
    std::uint64_t h = 24;
    while (h + 8 <= hdrlEnd) {
        const std::uint32_t size = r.u32(h + 4);
        if (r.text(h) == "LIST" && r.text(h + 8) == "odml") {
            if (r.text(h + 12) != "dmlh") fault("odml list without dmlh");
            // The first dword of the dmlh data is its total frame count across segments.
            view.dmlhFrames = r.u32(h + 20);
        }
        if (r.text(h) == "LIST" && r.text(h + 8) == "strl") {
            const unsigned n = static_cast<unsigned>(view.streams.size());
            OdmlStreamView s;
            if (r.text(h + 12) != "strh") fault("strl without strh");
            s.type = r.text(h + 20);
            // Offsets into the strh data follow the AVI stream header: scale at 20, rate at 24,
            // length at 32, sample size at 44.
            s.scale = r.u32(h + 20 + 20);
            s.rate = r.u32(h + 20 + 24);
            s.length = r.u32(h + 20 + 32);
            s.sampleSize = r.u32(h + 20 + 44);
            // The super index.
            std::uint64_t q = h + 12;
            std::optional<std::uint64_t> indx;
            while (q + 8 <= h + 8 + size) {
                // Every child is visited, so when there are several indx chunks the last one
                // counts. A JUNK left in its place fails just below.
                if (r.text(q) == "indx") indx = q;
                q += 8 + even(r.u32(q + 4));
            }
            if (!indx) fault("stream " + std::to_string(n) + " has no super index");
            const std::uint32_t indxSize = r.u32(*indx + 4);
            const Bytes sup = r.bytes(*indx + 8, indxSize);
            if (indxSize < 24 || get32(sup, 0) != 0x00000004u)  // wLongsPerEntry 4, subtype 0, type 0
                fault("stream " + std::to_string(n) + ": not an index of indexes");
            const std::uint32_t count = get32(sup, 4);
            // Entries are 16 bytes after a 24-byte header, so a 56-byte chunk allows at most 2.
            if (count > (indxSize - 24) / 16) fault("super index entries beyond its chunk");
            const std::string chunkId(sup.begin() + 8, sup.begin() + 12);
            for (std::uint32_t i = 0; i < count; ++i) {
                // Each entry holds the 64-bit position of an ix chunk, its whole size with header,
                // and its duration.
                const std::uint64_t ixPos = get64(sup, 24 + 16 * i);
                const std::uint32_t ixSize = get32(sup, 24 + 16 * i + 8);
                const std::uint32_t duration = get32(sup, 24 + 16 * i + 12);
                const std::string where = "stream " + std::to_string(n) + " index " + std::to_string(i);
                // 32 bytes is the smallest standard index: 8 bytes of chunk header and 24 of index
                // header.
                if (ixSize < 32) fault(where + ": too small");
                if (!inMovieList(ixPos, ixPos + ixSize)) fault(where + ": not inside a movie list");
                if (r.text(ixPos) != "ix" + digits(n)) fault(where + ": id " + r.text(ixPos));
                // The entry's size covers the chunk's header, and its size field does not.
                if (8 + static_cast<std::uint64_t>(r.u32(ixPos + 4)) != ixSize)
                    fault(where + ": size differs");
                const Bytes ix = r.bytes(ixPos + 8, ixSize - 8);
                // 0x01000002 means two dwords per entry, subtype 0 and type 1, an index of chunks.
                if (get32(ix, 0) != 0x01000002u) fault(where + ": not an index of chunks");
                const std::uint32_t entries = get32(ix, 4);
                if (entries > (ixSize - 32) / 8) fault(where + ": entries beyond its chunk");
                const std::string indexed(ix.begin() + 8, ix.begin() + 12);
                // The indexed id must equal the super index's and carry this stream's number.
                if (indexed != chunkId || indexed.substr(0, 2) != digits(n))
                    fault(where + ": indexes " + indexed);
                // The base that every entry offset counts from; entries start at byte 24, 8 bytes
                // each.
                const std::uint64_t base = get64(ix, 12);
                std::uint64_t bytes = 0;
                for (std::uint32_t e = 0; e < entries; ++e) {
                    const std::uint32_t off = get32(ix, 24 + 8 * e);
                    const std::uint32_t raw = get32(ix, 24 + 8 * e + 4);
                    OdmlChunk c;
                    // Offsets point at chunk data, so the header lies 8 bytes before it: base 1020
                    // and offset 12 give a header at 1024.
                    c.pos = base + off - 8;
                    c.size = raw & 0x7FFFFFFFu;
                    // Bit 31 of the size marks a chunk that is not a key frame.
                    c.keyFrame = (raw & 0x80000000u) == 0;
                    c.id = r.text(c.pos);
                    if (c.id != indexed) fault(where + ": entry " + std::to_string(e) + " finds " + c.id);
                    if (r.u32(c.pos + 4) != c.size)
                        fault(where + ": entry " + std::to_string(e) + " size differs");
                    const auto* seg = inMovieList(c.pos, c.pos + 8 + c.size);
                    if (!seg) fault(where + ": entry " + std::to_string(e) + " not inside a movie list");
                    // The segment number is the found view's index in segments.
                    c.segment = static_cast<unsigned>(seg - view.segments.data());
                    bytes += c.size;
                    s.chunks.push_back(c);
                }
                s.bytes += bytes;
                // Must match the builder's duration rule: bytes divided by the sample size for
                // fixed-sample audio, the entry count otherwise.
                const std::uint32_t expected = s.type == "auds" && s.sampleSize > 0
                                                   ? static_cast<std::uint32_t>(bytes / s.sampleSize)
                                                   : entries;
                if (duration != expected) fault(where + ": duration " + std::to_string(duration));
            }
            view.streams.push_back(s);
        }
        h += 8 + even(size);
    }
    return view;
}

}  // namespace tolvane::test
