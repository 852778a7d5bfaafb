#include "repair/movie_scan.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "avi/endian.h"
#include "avi/layout.h"
#include "avi/odml.h"
#include "core/texts.h"
#include "repair/chunk_search.h"

namespace tolvane::repair {

namespace {

using avi::FourCC;

// Encoded index entries reach the sink this many bytes at a time.
constexpr std::size_t kPendingFlush = 64 * 1024;
// A cycle that works through a long stretch pumps the window's events again
// after this many bytes: about a millisecond of searching in memory.
constexpr std::size_t kBusyBytesPerPump = 1 << 20;

// An id the scan knows how to take: data, a list, filler, an index.
bool isChunkHeader(const FourCC& id) {
    return avi::isDataChunk(id) || id.is("LIST") || id.is("JUNK") || id.is("idx1") ||
           avi::isStreamIndexChunk(id);
}

}  // namespace

MovieScanner::MovieScanner(avi::File& file, WindowOps& ops, FileKind kind, std::uint64_t fileSize,
                           const std::vector<StreamInfo>& streams, WriterFlags& writerFlags, EntrySink sink)
    : file_(file),
      ops_(ops),
      kind_(kind),
      fileSize_(fileSize),
      streams_(streams),
      writerFlags_(writerFlags),
      sink_(std::move(sink)),
      buffer_(new (std::nothrow) std::uint8_t[kBufferSize]) {}

ScanEnd MovieScanner::scan(const MovieList& list) {
    movie_ = list;
    list_ = ListEnd{};
    // What the look-ahead learnt holds for one movie list only.
    knownValidHeader_.reset();
    noValidHeaderFrom_.reset();
    heldLen_ = 0;
    lastDamageFrame_.reset();
    // Markers at the head of the writer's "idx1" stay at the head of the new one.
    if (movie_.segment == 0 && entriesMade_ == 0) {
        for (const avi::IndexEntry& marker : writerFlags_.leadingMarkers(file_))
            addEntry(marker, 0, Counted::Beside, false, false);
    }
    const std::uint64_t before = entriesMade_;
    const ScanEnd end = walk();
    if (end == ScanEnd::Complete && entriesMade_ == before && list_.site == Report::IndexSite::DamagedTail)
        result_.damagedListWithoutChunks = true;
    if (end == ScanEnd::Complete && kind_ == FileKind::Odml) endSegment();
    return end;
}

bool MovieScanner::flush() {
    if (!pending_.empty() && !sink_(pending_.data(), pending_.size())) sinkFailed_ = true;
    pending_.clear();
    return !sinkFailed_;
}

// The walk over one movie list, a cycle per chunk (or damaged spot): step
// over filler to the next chunk header, take a data chunk, or report the
// damage and resynchronise. It ends at the end of the list's data, at an old
// "idx1", at a hidden segment, or at damage that runs to the end.
ScanEnd MovieScanner::walk() {
    bool afterResync = false;
    // The first damaged spot since the last good chunk: if the damage runs
    // to the end of the file, the index goes there, directly behind that
    // chunk, and not behind chance "db"/"dc"/"wb" pairs in the garbage.
    bool inDamageRun = false;
    std::uint64_t damageRunStart = 0;
    std::uint64_t& cursor = list_.cursor;
    for (;;) {
        ops_.pumpEvents();
        busyBytes_ = 0;
        if (ops_.stopRequested()) return ScanEnd::Stopped;
        ops_.progress(progressValue());
        // A seek or read that failed since the last cycle (header walk,
        // chunk size, first byte, look-ahead) leaves nothing to trust.
        if (file_.failed()) return ScanEnd::ReadFailed;

        const AtCursor here = stepOverFiller();
        if (here.ended) return *here.ended;
        if (here.atEnd) return endOfData(inDamageRun, damageRunStart, here.zeroRunStart);
        const FourCC& id = here.id;
        bool damaged = here.damaged;
        if (!damaged && isStreamChunk(id)) {
            if (acceptDataChunk(id, afterResync)) {
                afterResync = false;
                inDamageRun = false;
                continue;
            }
            damaged = true;
        }
        // Not a data chunk: the next segment's "RIFF", where wrong sizes
        // in front of it hid that segment, ends this movie list.
        if (!damaged && id.is("RIFF") && hiddenSegmentAt(movie_.movieBase + cursor)) return ScanEnd::Complete;
        if (!damaged && id.is("idx1")) {
            list_.site = Report::IndexSite::OldIndex;
            std::uint32_t oldSize = 0;
            if (readSizeAtCursor(oldSize)) list_.oldIndexEnd = movie_.movieBase + cursor + 8 + oldSize;
            return ScanEnd::Complete;
        }

        if (!damaged && stepOverForeignChunk(id)) {
            afterResync = false;
            inDamageRun = false;
            continue;
        }

        // Not damage but a failing disk: the bytes were never read.
        if (file_.failed()) return ScanEnd::ReadFailed;
        // Asked during a long look-ahead in this cycle: nothing more to report.
        if (ops_.stopRequested()) return ScanEnd::Stopped;
        reportDamage();
        if (!inDamageRun) {
            inDamageRun = true;
            damageRunStart = cursor;
        }
        if (!resynchronise()) {
            if (file_.failed()) return ScanEnd::ReadFailed;
            cursor = damageRunStart;
            list_.site = Report::IndexSite::DamagedTail;
            return ScanEnd::Complete;
        }
        afterResync = true;
    }
}

// Steps over filler from the cursor: lists and junk, AVI 2.0 stream index
// chunks, and zero-filled stretches in 16-byte steps. Stops at the first
// other id, at damage in the filler, or at the end of the data.
MovieScanner::AtCursor MovieScanner::stepOverFiller() {
    AtCursor here;
    std::uint64_t& cursor = list_.cursor;
    here.atEnd = !readIdAtCursor(here.id);
    while (!here.atEnd) {
        const FourCC& id = here.id;
        std::uint32_t size = 0;
        if (id.is("LIST")) {
            // "LIST" <size> "rec ": step in over the list type to the first
            // chunk of the group.
            if (movie_.movieBase + cursor + 12 > movie_.end) {
                here.damaged = true;
                break;
            }
            keepWritersEntry(id, 0);
            cursor += 12;
        } else if (id.is("JUNK") || avi::isStreamIndexChunk(id)) {
            if (!readSizeAtCursor(size) || !chunkFits(size)) {
                // A standard index cut off by the end of the file (a
                // write-back that failed half way, a full disk) with no chunk
                // behind it: the new indexes go where it begins.
                if (kind_ == FileKind::Odml && avi::isStreamIndexChunk(id) && movie_.end == fileSize_ &&
                    !file_.failed() && movie_.movieBase + cursor + 8 + size > fileSize_ &&
                    !validHeaderFollows(movie_.movieBase + cursor + 8)) {
                    list_.site = Report::IndexSite::OldIndex;
                    here.ended = ops_.stopRequested() ? ScanEnd::Stopped : ScanEnd::Complete;
                    return here;
                }
                here.damaged = true;
                break;
            }
            // Where an old standard index was: the new one may take its place.
            if (kind_ == FileKind::Odml && !id.is("JUNK"))
                rememberOldIndex(avi::indexedStreamNumber(id), size);
            cursor += 8 + static_cast<std::uint64_t>(size);
        } else if (id.startsWithZero()) {
            // Zeros: recorders that pre-allocate leave them behind the last
            // chunk.
            if (!here.zeroRunStart) here.zeroRunStart = cursor;
            cursor += 16;
            if (pumpWhileBusy(16)) {
                here.ended = ScanEnd::Stopped;
                return here;
            }
            here.atEnd = !readIdAtCursor(here.id);
            continue;
        } else {
            break;
        }
        here.zeroRunStart.reset();
        here.atEnd = !readIdAtCursor(here.id);
    }
    return here;
}

// The end of the list's data (of the file, or the next segment): where the
// index goes, and what it goes over.
ScanEnd MovieScanner::endOfData(bool inDamageRun, std::uint64_t damageRunStart,
                                std::optional<std::uint64_t> zeroRunStart) {
    if (file_.failed()) return ScanEnd::ReadFailed;
    if (inDamageRun) {
        // Damaged data, zeros perhaps behind it, up to the end of the file.
        list_.cursor = damageRunStart;
        list_.site = Report::IndexSite::DamagedTail;
    } else if (zeroRunStart) {
        // Zeros up to the end of the file: the index belongs where they
        // begin, directly behind the last chunk.
        list_.cursor = *zeroRunStart;
        list_.site = Report::IndexSite::ZeroTail;
    } else if (movie_.movieBase + list_.cursor < movie_.end) {
        list_.site = Report::IndexSite::DamagedTail;  // a partial id
    }
    return ScanEnd::Complete;
}

std::int64_t MovieScanner::progressValue() const {
    const std::uint64_t cursor = list_.cursor;
    const std::uint32_t recorded = movie_.recordedSize;
    // Several movie lists: the share of the file behind the cursor.
    if (kind_ == FileKind::Odml)
        return static_cast<std::int64_t>((movie_.movieBase + cursor) / (fileSize_ / 100 + 1));
    if (recorded >= 100) return static_cast<std::int64_t>(cursor / (recorded / 100));
    // Too small for the percentage divisor: scale instead.
    if (recorded > 0) return static_cast<std::int64_t>(cursor * 100 / recorded);
    return 0;
}

// Reads 4 bytes at movieBase + cursor into id. False at the end of the data.
bool MovieScanner::readIdAtCursor(FourCC& id) {
    // The next segment's "RIFF" is the end of this movie list's data.
    const std::uint64_t at = movie_.movieBase + list_.cursor;
    if (movie_.end < fileSize_ && (at >= movie_.end || movie_.end - at < 4)) return false;
    std::uint8_t raw[4];
    file_.seek(at);
    file_.read(raw, 4);
    if (file_.eof()) return false;
    id.set(raw);
    return true;
}

// Reads the 32-bit size that follows the id at the cursor.
bool MovieScanner::readSizeAtCursor(std::uint32_t& size) {
    std::uint8_t raw[4];
    file_.seek(movie_.movieBase + list_.cursor + 4);
    if (file_.read(raw, 4) != 4 || file_.eof()) return false;
    size = avi::getU32(raw);
    return true;
}

// The chunk at the cursor with this size ends inside the list's data (its
// pad byte may be missing at the very end) and leaves a 32-bit cursor.
bool MovieScanner::chunkFits(std::uint32_t size) const {
    const std::uint64_t dataEnd = movie_.movieBase + list_.cursor + 8 + size;
    return dataEnd <= movie_.end && list_.cursor + 8 + avi::padded(size) <= avi::kMax32;
}

// One damaged spot, one line: damage met again before another frame was
// found (a chance "db"/"dc"/"wb" in the damaged bytes that is no chunk) is
// the same spot.
void MovieScanner::reportDamage() {
    const std::uint32_t frame = result_.framesBefore + list_.frames;
    if (lastDamageFrame_ == frame) return;
    lastDamageFrame_ = frame;
    ops_.log(std::string(texts::kBadDataAt) + std::to_string(frame) + texts::kFrameSuffix);
    if (kind_ == FileKind::Odml) ops_.log(texts::fill(texts::kDamageInSegment, {movie_.segment + 1u}));
    result_.damaged.push_back({frame, movie_.movieBase + list_.cursor, movie_.segment});
}

// Where the chunk at the cursor with this size ends (its pad byte
// included), from movieBase; none if that is beyond 32 bits.
std::optional<std::uint64_t> MovieScanner::nextChunkPosition(std::uint32_t size) {
    const std::uint64_t cursor = list_.cursor;
    std::uint64_t next = avi::padded(cursor + static_cast<std::uint64_t>(size)) + 8;
    // Damage that took out an odd number of bytes leaves the chunks behind
    // it at odd cursors, still padded as their writer placed them: the next
    // chunk then starts at cursor + 8 + the size rounded up on its own, one
    // byte off the place the rounded sum gives. Take that place only when a
    // chunk header (or the end of the data) is there and no chunk header at
    // the other.
    if ((cursor & 1) != 0 && !chunkHeaderAt(next)) {
        const std::uint64_t byOwnPad = cursor + 8 + avi::padded(size);
        if (chunkHeaderAt(byOwnPad) || movie_.movieBase + byOwnPad == movie_.end) next = byOwnPad;
    }
    if (next > avi::kMax32) return std::nullopt;
    return next;
}

// A chunk of a stream: one of the types writers use, or a type of its own
// for a stream the header declares (believed only where it chains).
bool MovieScanner::isStreamChunk(const FourCC& id) const {
    return avi::isDataChunk(id) || (avi::hasStreamChunkShape(id) && avi::streamNumber(id) < streams_.size());
}

// Does a chunk ending at `next` (from movieBase) lead exactly to another
// chunk the scan knows, or to the end of the list's data?
bool MovieScanner::chainsTo(std::uint64_t next) {
    const std::uint64_t at = movie_.movieBase + next;
    return at == movie_.end || (at == movie_.end + 1 && (next & 1) == 0) || chunkHeaderAt(next);
}

// Records the data chunk at the cursor and moves past it; false if the
// chunk is not believable and must be treated as damaged data.
bool MovieScanner::acceptDataChunk(const FourCC& id, bool afterResync) {
    std::uint32_t size = 0;
    if (!readSizeAtCursor(size)) return false;
    const auto next = nextChunkPosition(size);
    if (!next) return false;
    // A type no writer we know uses must lead exactly to the next chunk.
    if (!avi::isDataChunk(id) && (!chunkFits(size) || !chainsTo(*next))) return false;
    if (!chunkFits(size)) {
        // A recording that ended inside its last chunk: keep that chunk
        // with its recorded size, and put the index behind where it would
        // have ended. A size field destroyed in the middle of the file is
        // told apart by the valid chunk headers that still follow it.
        if (validHeaderFollows(movie_.movieBase + list_.cursor + 8)) return false;
        // Only the last segment's recording can have been cut off; a
        // chunk that runs into the next segment is damage.
        if (movie_.end < fileSize_) return false;
        // The indexes go behind where it would have ended, and must stay
        // within the 32-bit sizes and offsets that reach them.
        if (!indexesFitBehindCutChunk(*next)) return false;
    }
    const unsigned stream = avi::streamNumber(id);
    if (afterResync && !plausibleAfterResync(stream, *next)) return false;

    // The first data byte, which the first-byte key-frame rule reads. A
    // chunk cut off right behind its header has none in the file: the read
    // leaves the byte of the chunk before, and it is flagged as that one was.
    const std::uint64_t at = movie_.movieBase + list_.cursor;
    file_.seek(at + 8);
    const bool gotFirstByte = file_.read(&firstByte_, 1) == 1;
    // What the first-byte rule would say, should the stream end up without
    // key frames: a chunk with no first byte in the file reads as 0 there.
    const bool firstByteKey =
        keyFrameFlags(KeyFrameRule::FirstByte, file_, at + 8, size, gotFirstByte ? firstByte_ : 0) != 0;

    // The flags the writer's indexes give it, else the one the rule of the
    // chunk's stream and codec gives (chosen at the stream's first chunk,
    // whatever the writer's index says of it). A palette change is no
    // picture to start from: it takes no rule, and no part in the stream's
    // length or its standard index.
    const bool palette = avi::isPaletteChange(id);
    const KeyFrameRule rule = palette ? KeyFrameRule::FirstByte : ruleFor(stream, id, size);
    const auto written = writerFlags_.find(file_, id, at, size, movie_.segment);
    std::uint32_t flags = 0;
    if (written.legacy) {
        flags = *written.legacy;
    } else if (written.standardKey) {
        flags = *written.standardKey ? avi::IndexEntry::kKeyFrame : 0;
    } else if (!palette) {
        flags = keyFrameFlags(rule, file_, at + 8, size, firstByte_);
    }
    if (written.any() && !palette) ++result_.writerFlagged[stream];
    // Each kind of index keeps the writer's own flag.
    const bool standardKey =
        written.standardKey ? *written.standardKey : (flags & avi::IndexEntry::kKeyFrame) != 0;
    avi::IndexEntry entry;
    std::memcpy(entry.ckid, id.bytes(), 4);
    entry.flags = flags;
    entry.offset = static_cast<std::uint32_t>(list_.cursor);
    entry.length = size;
    addEntry(entry, stream, palette ? Counted::Beside : Counted::InStream, firstByteKey, standardKey);
    list_.cursor = *next;
    return true;
}

// An id of no stream (not a data chunk, not a type of a declared stream)
// whose size leads exactly to the next chunk: a chunk of the writer's own,
// no damage. It is stepped over like filler, and said once per run; the new
// index keeps it where the writer's did.
bool MovieScanner::stepOverForeignChunk(const FourCC& id) {
    // Writers name chunks with letters, digits, '_' and spaces; bytes that
    // are none of these are damage, whatever follows them.
    for (int i = 0; i < 4; ++i) {
        const char c = id.s[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == ' '))
            return false;
    }
    if (id.is("RIFF") || id.is("LIST")) return false;
    std::uint32_t size = 0;
    if (!readSizeAtCursor(size) || !chunkFits(size)) return false;
    const auto next = nextChunkPosition(size);
    if (!next || !chainsTo(*next)) return false;
    if (!foreignLogged_) {
        foreignLogged_ = true;
        ops_.log(texts::fill(texts::kForeignChunk,
                             {std::string(id.s, 4), std::to_string(movie_.movieBase + list_.cursor)}));
    }
    keepWritersEntry(id, size);
    list_.cursor = *next;
    return true;
}

// The chunk or list at the cursor, taken into the new index only where the
// writer's "idx1" held it (a "rec " list flagged as one, a chunk of a type
// no rule knows), with the writer's flags. `size` is a chunk's; a list's is
// read here, and its entry names its type.
void MovieScanner::keepWritersEntry(const FourCC& id, std::uint32_t size) {
    if (!writerFlags_.legacyOffsetBase() || movie_.segment != 0) return;
    const std::uint64_t at = movie_.movieBase + list_.cursor;
    FourCC named = id;
    if (id.is("LIST")) {
        // A list's entry names its type; only "rec " groups are indexed.
        std::uint8_t raw[4];
        if (!readSizeAtCursor(size) || !file_.seek(at + 8) || file_.read(raw, 4) != 4) return;
        named.set(raw);
        if (!named.is("rec ")) return;
    }
    const auto written = writerFlags_.find(file_, named, at, size, movie_.segment);
    if (!written.legacy) return;
    avi::IndexEntry entry;
    std::memcpy(entry.ckid, named.bytes(), 4);
    entry.flags = *written.legacy;
    entry.offset = static_cast<std::uint32_t>(list_.cursor);
    entry.length = size;
    addEntry(entry, 0, Counted::Beside, false, false);
}

// Adds an index entry, and counts it. A chunk of a stream counts in that
// stream's totals (and in AVI 2.0, its segment's standard index); an entry
// kept beside them goes into "idx1" only.
void MovieScanner::addEntry(const avi::IndexEntry& entry, unsigned stream, Counted counted, bool firstByteKey,
                            bool standardKey) {
    const FourCC id(entry.ckid);
    const std::uint32_t size = entry.length;
    result_.firstByteKeys.push_back(firstByteKey);
    const bool key = (entry.flags & avi::IndexEntry::kKeyFrame) != 0;
    if (standardKey != key && counted == Counted::InStream) {
        result_.standardKeyFlips.resize(entriesMade_ + 1);
        result_.standardKeyFlips[entriesMade_] = true;
    }
    ++entriesMade_;
    if (counted == Counted::InStream && kind_ == FileKind::Odml) {
        if (result_.chunkIds[stream].is("")) result_.chunkIds[stream] = id;
        if (segmentCount_[stream] == 0) segmentFirst_[stream] = movie_.movieBase + entry.offset + 8;
        ++segmentCount_[stream];
        segmentBytes_[stream] += size;
    }
    // Every chunk goes to the sink; in an AVI 2.0 file only the first
    // segment's become "idx1". Entries go in batches: one system call per
    // 16-byte entry would cost more than the whole scan.
    pending_.resize(pending_.size() + avi::IndexEntry::kSize);
    entry.encode(pending_.data() + pending_.size() - avi::IndexEntry::kSize);
    if (pending_.size() >= kPendingFlush) flush();
    ++list_.entryCount;
    if (counted != Counted::InStream) return;
    const bool video = avi::isVideoChunk(id);
    if (video) ++list_.frames;
    ++result_.totals.chunks[stream];
    result_.totals.bytes[stream] += size;
    if (video && size > 0) {
        result_.videoIds[stream] = true;
        ++result_.pictures[stream];
        result_.keyFrames[stream] += key;
    }
}

// The key-frame rule of a chunk of this stream: a declared stream's is
// chosen at its first chunk, which may show what its header does not say.
KeyFrameRule MovieScanner::ruleFor(unsigned stream, const FourCC& id, std::uint32_t size) {
    if (stream >= streams_.size() || stream >= kMaxStreams) return keyFrameRule(nullptr, id);
    auto& rule = result_.rules[stream];
    if (!rule) {
        std::uint8_t head[16] = {};
        file_.seek(movie_.movieBase + list_.cursor + 8);
        const std::size_t got = file_.read(head, std::min<std::size_t>(size, sizeof head));
        rule = streamRule(&streams_[stream], id, std::span<const std::uint8_t>(head, got));
    }
    return *rule;
}

// Whether the indexes written behind a chunk cut off by the end of the
// file, its end at `next` from the movie list, can be reached: "idx1" by a
// 32-bit offset in an ordinary file; in an AVI 2.0 file the standard indexes
// (each of which may have to be appended there: a 32-byte header per stream
// and segment, 8 bytes per chunk), and "idx1" in a file of one segment, by
// the 32-bit size of the last RIFF chunk. A cut-off chunk claiming nearly
// 4 GiB leaves no room for them; it is damage, and the indexes go where it
// begins.
bool MovieScanner::indexesFitBehindCutChunk(std::uint64_t next) const {
    const std::uint64_t chunks = std::uint64_t{list_.entryCount} + 1;
    if (kind_ == FileKind::Ordinary)
    {
        const std::uint64_t end = movie_.movieBase + next + 8 + avi::IndexEntry::kSize * chunks;
        return end <= avi::kMax32 && end <= riffLimit_;
    }
    std::uint64_t indexes = 1;  // the stream of the cut-off chunk may be new to the segment
    for (const SegmentScan& scan : result_.segmentScans) indexes += scan.streams.size();
    for (std::uint32_t n : segmentCount_) indexes += n > 0;
    std::uint64_t tail = (8 + avi::StandardIndex::dataSize(0)) * indexes +
                         avi::StandardIndex::kEntrySize * (result_.entriesBefore + chunks);
    if (movie_.onlySegment) tail += 8 + avi::IndexEntry::kSize * chunks;
    const std::uint64_t segment = movie_.movieBase + next + tail - movie_.segmentStart;
    return segment - 8 <= avi::kMax32 && segment <= riffLimit_;
}

// A chunk found by resynchronisation is a guess: two bytes that happen to be
// digits before "db"/"dc"/"wb" inside damaged data. Believe it only if it
// names a stream the headers declare and ends where another chunk (or the
// data) ends, so that one lucky pattern in garbage cannot swallow the good
// chunks behind it with its made-up size.
bool MovieScanner::plausibleAfterResync(unsigned stream, std::uint64_t next) {
    if (!streams_.empty() && stream >= streams_.size()) return false;
    const std::uint64_t at = movie_.movieBase + next;
    if (at >= movie_.end) return true;
    std::uint8_t raw[4];
    file_.seek(at);
    if (file_.read(raw, 4) != 4) return true;
    const FourCC id(raw);
    return isChunkHeader(id) || id.startsWithZero();
}

// Does a chunk the scan knows start at this position (from movieBase)?
bool MovieScanner::chunkHeaderAt(std::uint64_t rel) {
    const std::uint64_t at = movie_.movieBase + rel;
    if (at >= movie_.end || movie_.end - at < 4) return false;
    std::uint8_t raw[4];
    file_.seek(at);
    return file_.read(raw, 4) == 4 && isChunkHeader(FourCC(raw));
}

// Is there, anywhere from `from` to the end of the data, a data-chunk header
// (two digits, "db"/"dc"/"wb") whose size fits in it? The answers are
// remembered, since damaged data can ask many times.
bool MovieScanner::validHeaderFollows(std::uint64_t from) {
    if (knownValidHeader_ && *knownValidHeader_ >= from) return true;
    if (noValidHeaderFrom_ && *noValidHeaderFrom_ <= from) return false;
    const std::uint64_t end = movie_.end;
    std::uint64_t pos = from;
    while (pos + 8 <= end) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, end - pos));
        bool atEnd = false;
        const std::span<const std::uint8_t> bytes = bytesFrom(pos, want, 8, atEnd);
        const std::size_t got = bytes.size();
        if (got < 8) break;
        // Stopped: no answer, and none remembered; the scan ends before it
        // records or reports anything on the strength of this one.
        if (pumpWhileBusy(got)) return false;
        const std::uint8_t* b = bytes.data();
        // A header at i (i + 8 <= got) ends its id in "db", "dc" or "wb":
        // look only where such a pair starts, at j = i + 2 <= got - 6.
        for (std::size_t j = 2; j + 6 <= got;) {
            j += findIdPair(b + j, got - 4 - j);
            if (j + 6 > got) break;
            const std::size_t i = j - 2;
            ++j;
            const FourCC id(b + i);
            if (!avi::isDataChunk(id)) continue;
            if (pos + i + 8 + avi::getU32(b + i + 4) <= end) {
                knownValidHeader_ = pos + i;
                return true;
            }
        }
        // Step so that a header straddling two blocks is seen whole.
        pos += got - 7;
    }
    noValidHeaderFrom_ = from;
    return false;
}

// The bytes from `pos` on, at most `want` of them: what the buffer holds
// already (the search behind damage and the look-ahead go over the same
// bytes again and again: each false "db"/"dc"/"wb" in the damage starts them
// anew just behind it), or, where it holds fewer than `least` of them, a
// fresh read into it. `atEnd`: they reach the end of the file.
std::span<const std::uint8_t> MovieScanner::bytesFrom(std::uint64_t pos, std::size_t want, std::size_t least,
                                                      bool& atEnd) {
    if (pos >= heldPos_ && pos - heldPos_ < heldLen_ && heldLen_ - (pos - heldPos_) >= least) {
        const std::size_t offset = static_cast<std::size_t>(pos - heldPos_);
        const std::size_t n = std::min(want, heldLen_ - offset);
        atEnd = heldToEnd_ && offset + n == heldLen_;
        return {buffer_.get() + offset, n};
    }
    file_.seek(pos);
    heldPos_ = pos;
    heldLen_ = file_.read(buffer_.get(), want);
    heldToEnd_ = file_.eof();
    atEnd = heldToEnd_;
    return {buffer_.get(), heldLen_};
}

// Finds the next chunk after damaged data at the cursor: the first byte 'w'
// or 'd' directly followed by 'b' or 'c', or two '_' (see chunk_search.h),
// searched from just behind the id;
// the two bytes before the pair are taken as the stream number. A pair that
// straddles two blocks counts. False at the end of the data, with the cursor
// unchanged so that the index goes over the damaged tail.
bool MovieScanner::resynchronise() {
    const std::uint64_t pos = movie_.movieBase + list_.cursor + 4;
    const std::uint64_t end = movie_.end;
    const bool lastSegment = end >= fileSize_;
    // The answer does not depend on how the bytes are cut into blocks, so
    // start small: most damage ends within a few kilobytes.
    std::size_t block = 4096;
    std::uint8_t pendingFirst = 0;  // the previous block's last byte
    std::uint64_t scanned = 0;
    for (;;) {
        // Never into the next segment: its data is not this list's.
        const std::uint64_t at = pos + scanned;
        const std::size_t want =
            lastSegment ? block : static_cast<std::size_t>(std::min<std::uint64_t>(block, at < end ? end - at : 0));
        bool atEnd = false;
        const std::span<const std::uint8_t> bytes =
            want > 0 ? bytesFrom(at, want, 1, atEnd) : std::span<const std::uint8_t>();
        const std::size_t got = bytes.size();
        const std::uint8_t* b = bytes.data();
        std::optional<std::uint64_t> found;
        if (got > 0 && scanned > 0 && detail::isPair(pendingFirst, b[0])) found = scanned - 1;
        if (!found && got > 0) {
            const std::size_t i = findIdPair(b, got);
            if (i < got) found = scanned + i;
        }
        if (found) {
            // cursor + 4 + offset of the pair - 2: never behind the old cursor.
            list_.cursor = list_.cursor + 4 + *found - 2;
            return true;
        }
        if (got == 0 || atEnd || (!lastSegment && at + got >= end)) return false;
        // Stopped: the next cycle ends the run, with nothing written.
        if (pumpWhileBusy(got)) return true;
        pendingFirst = b[got - 1];
        scanned += got;
        block = std::min(block * 4, kBufferSize);
    }
}

// The scan pumps the window's events once per cycle. A cycle that works
// through a long stretch (a search or look-ahead over megabytes of damaged
// data, a long zero-filled run) pumps them again after every
// kBusyBytesPerPump bytes, so that the window stays live. True if the user
// has asked to stop: the caller then ends the cycle at once.
bool MovieScanner::pumpWhileBusy(std::size_t bytes) {
    busyBytes_ += bytes;
    if (busyBytes_ < kBusyBytesPerPump) return false;
    busyBytes_ = 0;
    ops_.pumpEvents();
    return ops_.stopRequested();
}

// The scan of the last segment found met a "RIFF" "AVIX" at a chunk
// boundary: a segment that wrong sizes in front of it hid. The scan of this
// movie list ends there, and the segment is scanned on its own.
bool MovieScanner::hiddenSegmentAt(std::uint64_t pos) {
    if (kind_ != FileKind::Odml || movie_.end != fileSize_) return false;
    list_.hiddenSegment = segmentAt(file_, pos, fileSize_);
    return list_.hiddenSegment.has_value();
}

// Remembers the old "ix##" chunk at the cursor: a place a new standard index
// may take (the segment's own, or one an earlier repair appended for another
// segment). At most a few per stream and segment, the largest, however many
// a hostile file holds.
void MovieScanner::rememberOldIndex(unsigned stream, std::uint32_t size) {
    constexpr unsigned kKeptPerStream = 8;
    if (size < avi::StandardIndex::kHeaderSize) return;
    auto& olds = result_.oldStdIndexes;
    const OldStdIndex here{movie_.segment, stream, movie_.movieBase + list_.cursor, size};
    unsigned kept = 0;
    OldStdIndex* smallest = nullptr;
    for (auto it = olds.rbegin(); it != olds.rend() && it->segment == movie_.segment; ++it) {
        if (it->stream != stream) continue;
        ++kept;
        if (!smallest || it->size < smallest->size) smallest = &*it;
    }
    if (kept < kKeptPerStream) {
        olds.push_back(here);
    } else if (smallest->size < size) {
        *smallest = here;
    }
}

// Keeps what the scan of this segment found: where it ended, its chunks per
// stream, and the running totals.
void MovieScanner::endSegment() {
    SegmentScan scan{
        movie_.movieBase + list_.cursor, result_.entriesBefore, list_.entryCount, list_.frames, {}};
    for (unsigned n = 0; n < kMaxStreams; ++n)
        if (segmentCount_[n] > 0)
            scan.streams.push_back({n, segmentCount_[n], segmentBytes_[n], segmentFirst_[n]});
    result_.segmentScans.push_back(std::move(scan));
    segmentCount_.fill(0);
    segmentBytes_.fill(0);
    result_.framesBefore += list_.frames;
    result_.entriesBefore += list_.entryCount;
}

}  // namespace tolvane::repair
