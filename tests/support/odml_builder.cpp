/*
 * Turns the items recorded per segment into a sparse OpenDML file in build(). The first segment,
 * headers included, comes from AviBuilder, with the standard indexes of its chunks appended as raw
 * bytes. Each later segment is assembled here from a RIFF AVIX header, its chunks and its indexes,
 * and JUNK data is left as holes between pieces. The position of every standard index goes into a
 * per-stream super index entry. Those entries are written last, over each stream's reserved indx
 * or JUNK chunk in the first segment's bytes, before those bytes become the first piece. build()
 * clears and refills chunks_, segmentStarts_, stdIndexes_ and superAt_, so it may be called again.
 */
#include "support/odml_builder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/avi_reader.h"

namespace tolvane::test {

namespace {

// Rounds up to the next even number, since RIFF pads odd-sized chunk data to an even length: 7
// gives 8, and 8 stays 8.
std::uint64_t even(std::uint64_t v) { return v + (v & 1); }

// Any id whose third character is 'd' counts as video, such as "00dc" or "00db", whatever its
// stream number.
bool isVideo(const std::string& id) { return id.size() == 4 && id[2] == 'd'; }

// Reads the two leading decimal digits of a chunk id as its stream number: "01wb" gives 1.
unsigned streamOf(const std::string& id) { return static_cast<unsigned>((id[0] - '0') * 10 + (id[1] - '0')); }

// Standard index chunk id for stream n, with two digits: 3 gives "ix03".
std::string indexId(unsigned n) {
    return std::string("ix") + static_cast<char>('0' + n / 10) + static_cast<char>('0' + n % 10);
}

// Position of stream n's super index chunk ("indx" or "JUNK" inside its
// "strl" list) in the first segment.
std::uint64_t findSuperIndexChunk(const Bytes& f, unsigned n) {
    // The walk starts at the fixed offset 88 of the first segment and steps over LIST chunks by
    // their padded sizes. It stops at the first chunk that is not a LIST, so the strl lists must
    // follow one another from there.
    std::uint64_t p = 88;
    unsigned seen = 0;
    while (p + 12 <= f.size()) {
        const std::uint32_t size = get32(f, p + 4);
        const std::string id(f.begin() + static_cast<std::ptrdiff_t>(p),
                             f.begin() + static_cast<std::ptrdiff_t>(p + 4));
        const std::string type(f.begin() + static_cast<std::ptrdiff_t>(p + 8),
                               f.begin() + static_cast<std::ptrdiff_t>(p + 12));
        if (id != "LIST") break;
        // seen counts strl lists, so the nth one (from 0) is searched. The first indx or JUNK
        // child before the list's end is taken.
        if (type == "strl" && seen++ == n) {
            std::uint64_t q = p + 12;
            while (q + 8 <= p + 8 + size) {
                const std::string sub(f.begin() + static_cast<std::ptrdiff_t>(q),
                                      f.begin() + static_cast<std::ptrdiff_t>(q + 4));
                if (sub == "indx" || sub == "JUNK") return q;
                q += 8 + even(get32(f, q + 4));
            }
            break;
        }
        p += 8 + even(size);
    }
    // Reached when the lists run out, when a non-LIST chunk comes first, or when stream n's strl
    // holds neither chunk.
    throw std::runtime_error("builder: no super index space for stream " + std::to_string(n));
}

}  // namespace

Bytes SparseFile::flat() const {
    // Bytes that no piece covers stay zero. Pieces are copied in their order, so where two overlap
    // the later one wins.
    Bytes f(static_cast<std::size_t>(size), 0);
    for (const auto& [pos, bytes] : pieces)
        std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(pos));
    return f;
}

void SparseFile::write(const std::filesystem::path& path) const {
    {
        // The stream lives in its own block so that it is flushed and closed before resize_file
        // runs. Seeking past the end before a write leaves the skipped range as a hole that reads
        // as zeros.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const auto& [pos, bytes] : pieces) {
            out.seekp(static_cast<std::streamoff>(pos));
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        // The stream state is checked once, after all pieces, so a failed seek or write anywhere
        // is reported here.
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    // Extends the file to size when the last piece ends earlier, such as after a trailing JUNK
    // whose data is never written.
    std::filesystem::resize_file(path, size);
}

OdmlBuilder::OdmlBuilder(std::vector<StreamSpec> streams, std::uint32_t superIndexSlots)
    : streams_(std::move(streams)) {
    // Streams whose spec gives 0 slots take the constructor's default; a nonzero count in the spec
    // is kept.
    for (auto& s : streams_)
        if (s.superIndexSlots == 0) s.superIndexSlots = superIndexSlots;
}

OdmlBuilder& OdmlBuilder::newSegment() {
    // segments_ starts with one empty segment, so items added before the first call go to the RIFF
    // AVI segment.
    segments_.emplace_back();
    return *this;
}

OdmlBuilder& OdmlBuilder::chunk(const std::string& id, std::uint32_t size, std::uint8_t first) {
    // Items are only recorded here; positions and key-frame flags are worked out in build().
    segments_.back().push_back({false, id, size, first});
    return *this;
}

OdmlBuilder& OdmlBuilder::junk(std::uint32_t size) {
    segments_.back().push_back({true, "JUNK", size, 0});
    return *this;
}

OdmlBuilder& OdmlBuilder::standardIndexes(bool on) {
    stdIndexes_on_ = on;
    return *this;
}

OdmlBuilder& OdmlBuilder::superIndexes(bool on) {
    superIndexes_ = on;
    return *this;
}

OdmlBuilder& OdmlBuilder::legacyIndex(bool on) {
    legacy_ = on;
    return *this;
}

SparseFile OdmlBuilder::build() {
    chunks_.clear();
    segmentStarts_.clear();
    stdIndexes_.clear();
    superAt_.clear();
    struct SuperEntry {
        std::uint64_t pos;
        std::uint32_t size;
        std::uint32_t duration;
    };
    // supers[n] collects stream n's super index entries: each standard index's absolute position,
    // its whole chunk size including the header, and its duration.
    std::vector<std::vector<SuperEntry>> supers(streams_.size());
    // chunkIds[n] holds the id of the first chunk of stream n that the index pass meets. Every
    // standard index of that stream and its super index name that id.
    std::vector<std::string> chunkIds(streams_.size());

    std::uint32_t framesFirst = 0;
    std::uint32_t framesAll = 0;
    // Counts every non-junk video chunk, empty ones included. The first segment's count goes into
    // the main header's total frames, and the count over all segments goes into the odml header.
    for (std::size_t s = 0; s < segments_.size(); ++s)
        for (const Item& it : segments_[s])
            if (!it.isJunk && isVideo(it.id)) {
                ++framesAll;
                if (s == 0) ++framesFirst;
            }

    // The chunks of one segment per stream, as its standard index lists them.
    auto addIndexes = [&](unsigned seg, std::uint64_t movieBase, std::uint64_t at, Bytes& out) {
        // For each stream, gathers the chunks_ of this segment in file order. An entry's offset
        // points at the chunk's data (header plus 8) relative to movieBase, and bit 31 of its size
        // marks a chunk that is not a key frame.
        for (unsigned n = 0; n < streams_.size(); ++n) {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
            std::uint64_t bytes = 0;
            for (const OdmlChunk& c : chunks_) {
                if (c.segment != seg || streamOf(c.id) != n) continue;
                // With movieBase 1020 and a chunk header at 1024, the entry offset is 12.
                entries.push_back({static_cast<std::uint32_t>(c.pos + 8 - movieBase),
                                   c.size | (c.keyFrame ? 0 : 0x80000000u)});
                bytes += c.size;
                if (chunkIds[n].empty()) chunkIds[n] = c.id;
            }
            // A stream with no chunks in this segment gets neither an ix chunk nor a super index
            // entry. While standard indexes are off, no stream gets either.
            if (entries.empty() || !stdIndexes_on_) continue;
            const Bytes ix = standardIndexChunk(indexId(n), chunkIds[n], movieBase, entries);
            // at is the absolute position where out begins, so each index's position accounts for
            // the index chunks appended before it.
            const std::uint64_t pos = at + out.size();
            out.insert(out.end(), ix.begin(), ix.end());
            // The recorded size is the chunk's size field, without its 8-byte header; the super
            // index entry below stores the whole size.
            stdIndexes_.push_back({seg, n, pos, static_cast<std::uint32_t>(ix.size() - 8)});
            const std::uint32_t sampleSize = streams_[n].sampleSize;
            // Duration in stream units: samples for fixed-sample audio, chunks otherwise. 4000
            // bytes of audio with sampleSize 4 give 1000, and 25 video chunks give 25.
            const std::uint32_t duration = streams_[n].type == "auds" && sampleSize > 0
                                               ? static_cast<std::uint32_t>(bytes / sampleSize)
                                               : static_cast<std::uint32_t>(entries.size());
            supers[n].push_back({pos, static_cast<std::uint32_t>(ix.size()), duration});
        }
    };

    SparseFile file;
    // The first segment, headers and all.
    AviBuilder b;
    // The first segment is left to AviBuilder. Its chunk records come back relative to its movie
    // base and are made absolute below.
    for (const auto& s : streams_) b.stream(s);
    b.totalFrames(framesFirst).odml(framesAll);
    for (const Item& it : segments_[0]) {
        if (it.isJunk) {
            b.junk(it.size);
        } else {
            b.chunk(it.id, it.size, it.first);
        }
    }
    const std::uint64_t base0 = b.movieBase();
    for (const ChunkRecord& r : b.chunks()) {
        // Flag 0x10 in a chunk record is AVIIF_KEYFRAME, the legacy index's key-frame flag.
        chunks_.push_back({r.id, base0 + r.offset, r.size, (r.flags & 0x10) != 0, 0});
    }
    Bytes tail;
    // The first segment's standard indexes are laid out for position movieEnd() and handed to the
    // builder as raw bytes before build() is called.
    addIndexes(0, base0, b.movieEnd(), tail);
    b.raw(tail);
    b.withIndex(legacy_);
    Bytes first = b.build();
    segmentStarts_.push_back(0);
    std::uint64_t end = first.size();

    for (unsigned seg = 1; seg < segments_.size(); ++seg) {
        // Each later segment starts at the even position after the previous one.
        const std::uint64_t start = even(end);
        segmentStarts_.push_back(start);
        const std::size_t headerPiece = file.pieces.size();  // the first segment goes in front at the end
        Bytes header;
        // The RIFF and LIST sizes are written as 0 and patched once the segment's end is known.
        // The header runs RIFF(0), size(4), AVIX(8), LIST(12), size(16), movi(20).
        putText(header, "RIFF");
        put32(header, 0);
        putText(header, "AVIX");
        putText(header, "LIST");
        put32(header, 0);
        putText(header, "movi");
        // Offsets in this segment's standard indexes count from the "movi" type at start+20, as
        // the reader's movieBase does.
        const std::uint64_t movieBase = start + 20;
        file.pieces.push_back({start, header});
        std::uint64_t pos = start + 24;
        // cur collects bytes that lie next to each other; it is cut into a new piece at every JUNK
        // chunk.
        Bytes cur;
        std::uint64_t curPos = pos;
        for (const Item& it : segments_[seg]) {
            if (it.isJunk) {
                // Only the JUNK header is stored. Its data becomes a hole of zeros, and pos moves
                // past the padded data.
                putText(cur, "JUNK");
                put32(cur, it.size);
                file.pieces.push_back({curPos, cur});
                cur.clear();
                pos += 8 + even(it.size);
                curPos = pos;
                continue;
            }
            // The data is 0x5A filler, with the given first byte.
            Bytes data(it.size, 0x5A);
            if (it.size > 0) data[0] = it.first;
            // An empty chunk is never a key frame, and any other non-video chunk always is. A
            // video chunk is a key frame unless bit 0x40 of its first byte is set.
            const bool key = it.size > 0 && (!isVideo(it.id) || (it.first & 0x40) == 0);
            chunks_.push_back({it.id, pos, it.size, key, seg});
            const Bytes c = chunkBytes(it.id, data);
            cur.insert(cur.end(), c.begin(), c.end());
            pos += c.size();
        }
        Bytes ix;
        // The indexes go at the end of the movie list, at pos, and their length extends the
        // segment.
        addIndexes(seg, movieBase, pos, ix);
        cur.insert(cur.end(), ix.begin(), ix.end());
        pos += ix.size();
        // Skipped when the segment ends in a JUNK chunk with no index after it.
        if (!cur.empty()) file.pieces.push_back({curPos, cur});
        Bytes& h = file.pieces[headerPiece].second;
        // The RIFF size counts from after its size field, and the LIST size from the "movi" type.
        // For example, a segment at 1000 with one 100-byte chunk and no index ends at 1132, giving
        // RIFF size 124 and LIST size 112.
        set32(h, 4, static_cast<std::uint32_t>(pos - start - 8));
        set32(h, 16, static_cast<std::uint32_t>(pos - movieBase));
        end = pos;
    }

    // superAt_ is filled for every stream even when super indexes are off. A stream whose strl
    // lacks the reserved chunk makes build() throw.
    for (unsigned n = 0; n < streams_.size(); ++n) {
        const std::uint64_t at = findSuperIndexChunk(first, n);
        superAt_.push_back(at);
        if (!superIndexes_) continue;
        // build() refuses more standard indexes than the stream's super index slots.
        if (supers[n].size() > streams_[n].superIndexSlots)
            throw std::runtime_error("builder: super index too small");
        Bytes d;
        put16(d, 4);     // wLongsPerEntry
        d.push_back(0);  // bIndexSubType
        d.push_back(0);  // bIndexType: AVI_INDEX_OF_INDEXES
        put32(d, static_cast<std::uint32_t>(supers[n].size()));
        // A stream with no chunks at all gets four zero bytes as its chunk id.
        putText(d, chunkIds[n].empty() ? std::string(4, '\0') : chunkIds[n]);
        for (int i = 0; i < 3; ++i) put32(d, 0);
        // Each entry takes 16 bytes after the 24-byte header: the 64-bit position as low then high
        // dword, the whole chunk size, and the duration. Two entries take 24 + 32 = 56 bytes.
        for (const SuperEntry& e : supers[n]) {
            put32(d, static_cast<std::uint32_t>(e.pos));
            put32(d, static_cast<std::uint32_t>(e.pos >> 32));
            put32(d, e.size);
            put32(d, e.duration);
        }
        // Only the id and the data are written. The size field already in the first segment's
        // bytes stays, and room past the entries keeps its earlier bytes.
        std::copy_n("indx", 4, first.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(d.begin(), d.end(), first.begin() + static_cast<std::ptrdiff_t>(at + 8));
    }
    // The first segment goes in front only now, after its super indexes are written into it.
    file.pieces.insert(file.pieces.begin(), {0, first});
    // The file ends where the last segment ends, without padding.
    file.size = end;
    return file;
}

int zeroSuperIndexes(const std::filesystem::path& path, std::size_t headerBytes) {
    const Bytes head = readFileRange(path, 0, headerBytes);
    int zeroed = 0;
    // Checks every byte offset of the header bytes for "indx", stopping where a size field would
    // no longer fit.
    for (std::size_t i = 0; i + 8 < head.size(); ++i) {
        if (std::memcmp(head.data() + i, "indx", 4) != 0) continue;
        // Writes as many zero bytes as the size field gives, from the data start. The id and size
        // stay, so the chunk is still found, but its index type and entries read as zero.
        overwriteFile(path, i + 8, Bytes(get32(head, i + 4), 0));
        ++zeroed;
    }
    return zeroed;
}

}  // namespace tolvane::test
