/*
 * Builds AVI files byte by byte for tests and handles the files the tests work on. AviBuilder
 * gathers stream specs and movie chunks as its chained calls come in, keeping the growing "movi"
 * payload plus one index record per chunk. headerList and build assemble the RIFF header, header
 * list, movie list and optional idx1 from that state, so build reflects every call made before it.
 * Small helpers write and patch little-endian numbers. The file helpers write, read, patch and
 * compare files on disk, and TempDir gives each user its own directory that it deletes on
 * destruction.
 */
#include "support/avi_builder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tolvane::test {

// Little-endian, low byte first: 0x12345678 appends 78 56 34 12.
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// Reads back in the same byte order; b.at throws std::out_of_range if fewer than four bytes follow
// at.
std::uint32_t get32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b.at(at)) | (static_cast<std::uint32_t>(b.at(at + 1)) << 8) |
           (static_cast<std::uint32_t>(b.at(at + 2)) << 16) | (static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}

// Patches a value in place, used to fill in a size once the content after it is known; bytes past
// the end throw.
void set32(Bytes& b, std::uint64_t at, std::uint32_t v) {
    for (std::uint64_t i = 0; i < 4; ++i) b.at(static_cast<std::size_t>(at + i)) = static_cast<std::uint8_t>(v >> (8 * i));
}

namespace {
// Cuts or pads to exactly four characters: "ab" becomes "ab  " and "abcdef" becomes "abcd".
std::string four(const std::string& s) {
    std::string out = s.substr(0, 4);
    out.resize(4, ' ');
    return out;
}
}  // namespace

StreamSpec videoStream(std::uint32_t scale, std::uint32_t rate, std::uint32_t length) {
    StreamSpec s;
    s.type = "vids";
    s.scale = scale;
    s.rate = rate;
    s.length = length;
    return s;
}

StreamSpec audioStream(std::uint32_t rate, std::uint32_t length, std::uint32_t sampleSize,
                       std::uint16_t formatTag) {
    StreamSpec s;
    s.type = "auds";
    // Four zero bytes rather than spaces; four() leaves them as they are because they are already
    // four long.
    s.handler = std::string("\0\0\0\0", 4);
    s.rate = rate;
    s.length = length;
    s.sampleSize = sampleSize;
    s.formatTag = formatTag;
    return s;
}

AviBuilder& AviBuilder::stream(const StreamSpec& spec) {
    streams_.push_back(spec);
    return *this;
}

// The offset is counted from the start of movie_, which begins with "movi", so the first chunk
// gets offset 4. The recorded size excludes the pad byte added for odd lengths.
AviBuilder& AviBuilder::chunk(const std::string& id, const Bytes& data) {
    if (movie_.empty()) putText(movie_, "movi");
    ChunkRecord rec;
    rec.id = id;
    rec.offset = static_cast<std::uint32_t>(movie_.size());
    rec.size = static_cast<std::uint32_t>(data.size());
    // The repair's flag for the builder's usual streams (MS-MPEG-4 video,
    // audio): an empty chunk is never a key frame, audio always is, and video
    // is by bit 0x40 of the first byte.
    if (data.empty()) {
        rec.flags = 0;
    } else {
        // Worked example: "00dc" with first byte 0x40 gives 0, with 0x00 gives 0x10; "01wb" gives
        // 0x10 whatever its first byte.
        rec.flags = (id.size() > 2 && id[2] == 'w') || (data[0] & 0x40) == 0 ? 0x10 : 0;
    }
    putText(movie_, id);
    put32(movie_, rec.size);
    movie_.insert(movie_.end(), data.begin(), data.end());
    if (data.size() & 1) movie_.push_back(0);
    records_.push_back(rec);
    return *this;
}

// Filler bytes are 0x5A; only the first byte is set, since it alone decides the key flag. Size 0
// gives an empty chunk flagged 0.
AviBuilder& AviBuilder::chunk(const std::string& id, std::uint32_t size, std::uint8_t first) {
    Bytes data(size, 0x5A);
    if (size > 0) data[0] = first;
    return chunk(id, data);
}

// Adds no index record, so these bytes appear in the movie list but never in idx1.
AviBuilder& AviBuilder::raw(const Bytes& bytes) {
    if (movie_.empty()) putText(movie_, "movi");
    movie_.insert(movie_.end(), bytes.begin(), bytes.end());
    return *this;
}

// Gets no index record, and unlike chunk adds no pad byte for an odd size.
AviBuilder& AviBuilder::junk(std::uint32_t size) {
    if (movie_.empty()) putText(movie_, "movi");
    putText(movie_, "JUNK");
    put32(movie_, size);
    movie_.insert(movie_.end(), size, 0);
    return *this;
}

// Writes a zero size that endRec patches; starts are kept on a stack so rec lists can nest.
AviBuilder& AviBuilder::beginRec() {
    if (movie_.empty()) putText(movie_, "movi");
    recStarts_.push_back(movie_.size());
    putText(movie_, "LIST");
    put32(movie_, 0);
    putText(movie_, "rec ");
    return *this;
}

AviBuilder& AviBuilder::endRec() {
    const std::size_t start = recStarts_.back();
    recStarts_.pop_back();
    // The size counts everything after the size field: a rec list holding one 8-byte chunk header
    // and 60 data bytes gets 4 + 68 = 72.
    set32(movie_, start + 4, static_cast<std::uint32_t>(movie_.size() - start - 8));
    // Flag 0x1 and the list's own offset; it reaches idx1 only when withRecEntries is on.
    recLists_.push_back({"rec ", static_cast<std::uint32_t>(start), get32(movie_, start + 4), 0x1});
    return *this;
}

AviBuilder& AviBuilder::withRecEntries(bool on) {
    recEntries_ = on;
    return *this;
}

AviBuilder& AviBuilder::withIndex(bool on) {
    index_ = on;
    return *this;
}

AviBuilder& AviBuilder::totalFrames(std::uint32_t n) {
    totalFrames_ = n;
    return *this;
}

AviBuilder& AviBuilder::odml(std::uint32_t totalFrames) {
    odmlFrames_ = totalFrames;
    return *this;
}

AviBuilder& AviBuilder::trailer(const Bytes& bytes) {
    trailer_ = bytes;
    return *this;
}

Bytes AviBuilder::headerList() const {
    Bytes h;
    putText(h, "LIST");
    put32(h, 0);
    putText(h, "hdrl");
    putText(h, "avih");
    put32(h, 56);
    // avih fields in order: microseconds per frame (40000, i.e. 25 frames per second), max bytes
    // per second, padding, flags (0x10, has index), total frames, initial frames, stream count,
    // suggested buffer size, width 320, height 240 and four reserved words.
    const std::uint32_t main[14] = {40000, 0, 0, 0x10, totalFrames_, 0, static_cast<std::uint32_t>(streams_.size()),
                                    0, 320, 240, 0, 0, 0, 0};
    for (std::uint32_t v : main) put32(h, v);
    // Each stream list is built on its own so its size can be patched at offset 4 before it is
    // appended.
    for (const auto& s : streams_) {
        Bytes l;
        putText(l, "LIST");
        put32(l, 0);
        putText(l, four(s.listType));
        putText(l, "strh");
        put32(l, 56);
        putText(l, four(s.type));
        putText(l, four(s.handler));
        put32(l, 0);             // dwFlags
        put16(l, 0);             // wPriority
        put16(l, 0);             // wLanguage
        put32(l, 0);             // dwInitialFrames
        put32(l, s.scale);
        put32(l, s.rate);
        put32(l, 0);             // dwStart
        put32(l, s.length);
        put32(l, 0);             // dwSuggestedBufferSize
        put32(l, 0xFFFFFFFF);    // dwQuality
        put32(l, s.sampleSize);
        for (int i = 0; i < 4; ++i) put16(l, 0);  // rcFrame
        putText(l, "strf");
        // Audio gets an 18-byte format block ending in cbSize; everything else a 40-byte bitmap
        // header whose compression comes from the spec.
        if (s.type == "auds") {
            put32(l, 18);
            put16(l, s.formatTag);
            put16(l, 2);          // channels
            put32(l, 44100);      // samples per second
            put32(l, s.avgBytesPerSec);
            put16(l, s.blockAlign);
            put16(l, 16);         // bits per sample
            put16(l, 0);          // cbSize
        } else {
            put32(l, 40);
            put32(l, 40);         // biSize
            put32(l, 320);
            put32(l, 240);
            put16(l, 1);
            put16(l, 24);
            putText(l, four(s.compression));
            for (int i = 0; i < 5; ++i) put32(l, 0);
        }
        // A zeroed super-index placeholder of 24 bytes plus 16 per slot; as "JUNK" it carries the
        // same size under an id readers skip.
        if (s.superIndexSlots > 0) {
            putText(l, s.superIndexAsJunk ? "JUNK" : "indx");
            const std::uint32_t size = 24 + 16 * s.superIndexSlots;
            put32(l, size);
            l.insert(l.end(), size, 0);
        }
        set32(l, 4, static_cast<std::uint32_t>(l.size() - 8));
        h.insert(h.end(), l.begin(), l.end());
    }
    if (odmlFrames_) {
        // dmlh: dwTotalFrames and 244 reserved bytes, as writers size it.
        putText(h, "LIST");
        // 4 for "odml" plus 8 for the dmlh header plus its 248 bytes: 260.
        put32(h, 4 + 8 + 248);
        putText(h, "odml");
        putText(h, "dmlh");
        put32(h, 248);
        put32(h, *odmlFrames_);
        h.insert(h.end(), 244, 0);
    }
    // Patched last, once all stream and odml lists are in.
    set32(h, 4, static_cast<std::uint32_t>(h.size() - 8));
    return h;
}

// Builds the whole header list again on each call, so it follows any stream added since.
std::uint32_t AviBuilder::movieBase() const {
    // RIFF header (12) + header list + "LIST" <size> before "movi".
    return static_cast<std::uint32_t>(12 + headerList().size() + 8);
}

// The movie list size counts the "movi" fourcc too; an empty builder still gets a bare "movi".
Bytes AviBuilder::build() const {
    Bytes f;
    putText(f, "RIFF");
    put32(f, 0);
    putText(f, "AVI ");
    const Bytes h = headerList();
    f.insert(f.end(), h.begin(), h.end());
    putText(f, "LIST");
    Bytes movie = movie_.empty() ? Bytes{'m', 'o', 'v', 'i'} : movie_;
    put32(f, static_cast<std::uint32_t>(movie.size()));
    f.insert(f.end(), movie.begin(), movie.end());
    if (index_) {
        std::vector<ChunkRecord> entries = records_;
        if (recEntries_) {
            entries.insert(entries.end(), recLists_.begin(), recLists_.end());
            // Rec entries are merged in by offset; the stable sort keeps the insertion order of
            // entries with equal offsets.
            std::stable_sort(entries.begin(), entries.end(),
                             [](const ChunkRecord& a, const ChunkRecord& b) { return a.offset < b.offset; });
        }
        putText(f, "idx1");
        // Each idx1 entry is 16 bytes: id, flags, offset, size.
        put32(f, static_cast<std::uint32_t>(16 * entries.size()));
        for (const auto& r : entries) {
            putText(f, r.id);
            put32(f, r.flags);
            put32(f, r.offset);
            put32(f, r.size);
        }
    }
    // The RIFF size is set before the trailer goes on, so trailer bytes lie outside the RIFF
    // chunk.
    set32(f, 4, static_cast<std::uint32_t>(f.size() - 8));
    f.insert(f.end(), trailer_.begin(), trailer_.end());
    return f;
}

AviBuilder interleavedRecording(int pairs) {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "DIV3", .scale = 1, .rate = 25});
    b.stream({.type = "auds", .scale = 1, .rate = 44100, .sampleSize = 4});
    for (int i = 0; i < pairs; ++i)
        b.chunk("00dc", static_cast<std::uint32_t>(60 + 3 * i), i % 5 == 0 ? 0x00 : 0x40).chunk("01wb", 64);
    return b;
}

Bytes movieDataBehind(const Bytes& prefix, int pairs) {
    const AviBuilder b = interleavedRecording(pairs);
    const Bytes whole = b.build();
    Bytes out = prefix;
    // Starts after the "movi" fourcc, so the result holds only chunks behind the given prefix,
    // with no headers.
    out.insert(out.end(), whole.begin() + static_cast<std::ptrdiff_t>(b.movieBase() + 4),
               whole.begin() + static_cast<std::ptrdiff_t>(b.movieEnd()));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes rawChunk(const std::string& id, std::uint32_t size, const Bytes& data) {
    Bytes b;
    putText(b, id);
    // The size is written as given and need not match data, and no pad byte is added, so
    // inconsistent chunks can be made.
    put32(b, size);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    // Truncates any existing file; failure throws rather than returning.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty bytes, with no error.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void overwriteFile(const std::filesystem::path& path, std::uint64_t at, const Bytes& bytes) {
    // Opening for input too keeps the existing bytes instead of truncating; a missing file makes
    // the stream fail and the write throw.
    std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(at));
    io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!io) throw std::runtime_error("cannot write into " + path.string());
}

void appendFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot append to " + path.string());
}

Bytes readFileRange(const std::filesystem::path& path, std::uint64_t at, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    Bytes b(n);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    // Shrunk to what was actually read: a range running past the end yields fewer bytes, or none.
    b.resize(static_cast<std::size_t>(in.gcount()));
    return b;
}

std::optional<std::uint64_t> firstDifference(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    // Compares in 1 MiB blocks; at advances by a full block, which holds because only the final
    // read can come back short.
    for (std::uint64_t at = 0;; at += p.size()) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        const auto n = static_cast<std::size_t>(std::min(x.gcount(), y.gcount()));
        const auto m = std::mismatch(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n), q.begin());
        if (m.first != p.begin() + static_cast<std::ptrdiff_t>(n))
            return at + static_cast<std::uint64_t>(m.first - p.begin());
        // Equal so far but different lengths: the answer is the shorter file's size, e.g. 10 for
        // files of 10 and 12 bytes.
        if (x.gcount() != y.gcount()) return at + n;
        // A short read with equal counts and no mismatch means both files ended identically.
        if (n < p.size()) return std::nullopt;
    }
}

TempDir::TempDir() {
    // The process-wide counter keeps directory names distinct within a process even if the random
    // device repeats.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("tolvane-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // Errors are collected in ec throughout, so the destructor never throws.
    std::error_code ec;
    if (std::filesystem::remove_all(path_, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
    // Windows deletes no read-only file: make everything writable, then again.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ec))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tolvane::test
