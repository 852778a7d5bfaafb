// The scan of a movie list: walks its chunks from the first one behind
// "movi", takes every data chunk it can believe into the new index, steps
// over lists, filler and old indexes, and past damaged data to the next
// chunk header it finds. It reads the file only; the index entries it makes
// go to a sink (the temporary index).
//
// An AVI 2.0 file's movie lists are scanned one after the other by the same
// scanner, which keeps what the write-back of such a file needs per segment.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "avi/file.h"
#include "avi/fourcc.h"
#include "core/window_ops.h"
#include "repair/keyframe.h"
#include "repair/odml_writeback.h"
#include "repair/repair.h"
#include "repair/segments.h"
#include "repair/streams.h"
#include "repair/writer_flags.h"

namespace tolvane::repair {

// What the repair takes a file for.
enum class FileKind {
    Ordinary,  // one RIFF chunk, one movie list, indexed by "idx1"
    Odml,      // AVI 2.0: one or more segments, indexed by standard and super indexes
};

enum class ScanEnd { Complete, Stopped, ReadFailed };

// One movie list to scan.
struct MovieList {
    std::uint64_t movieBase = 0;     // file offset of "movi"; chunk offsets count from here
    std::uint32_t recordedSize = 0;  // the list's size field as found; for progress only
    std::uint64_t end = 0;           // nothing is read from here on: the next segment, or the end of the file
    unsigned segment = 0;            // its RIFF segment, counting from 0
    std::uint64_t segmentStart = 0;  // that segment's "RIFF" id
    bool onlySegment = true;         // the file has no other segment (known so far)
};

// Where the scan of one movie list ended, and what it found there.
struct ListEnd {
    std::uint64_t cursor = 4;      // from movieBase: behind the last good chunk, where the index goes
    std::uint32_t entryCount = 0;  // chunks taken into the index
    std::uint32_t frames = 0;      // video chunks among them
    Report::IndexSite site = Report::IndexSite::EndOfFile;
    std::uint64_t oldIndexEnd = 0;  // end of the old "idx1" chunk the scan stopped at; 0 if none
    // AVI 2.0, the last segment found: a "RIFF" "AVIX" the scan met at a
    // chunk boundary, a segment that wrong sizes in front of it hid.
    std::optional<Segment> hiddenSegment;
};

// What the scans of every movie list found together.
struct MovieScanResult {
    std::vector<DamagedSpot> damaged;
    StreamTotals totals;  // chunks and bytes per stream
    // Per stream: the key-frame rule, chosen at its first chunk (declared
    // streams only); non-empty video chunks, and those flagged key frames;
    // whether a "db"/"dc" chunk was met; chunks flagged as the writer's own
    // index says.
    std::array<std::optional<KeyFrameRule>, kMaxStreams> rules{};
    std::array<std::uint32_t, kMaxStreams> pictures{};
    std::array<std::uint32_t, kMaxStreams> keyFrames{};
    std::array<bool, kMaxStreams> videoIds{};
    std::array<std::uint32_t, kMaxStreams> writerFlagged{};
    // Per entry handed to the sink, in order: whether the first-byte rule
    // calls its chunk a key frame (read with the chunk; a stream left
    // without key frames is flagged by it afterwards, without reading the
    // file again).
    std::vector<bool> firstByteKeys;
    // Per entry, from the first one whose standard index (AVI 2.0) takes
    // another key-frame flag than its "idx1" entry: whether it does. Empty
    // while the two agree, as they do for most writers.
    std::vector<bool> standardKeyFlips;
    // A movie list in which the scan found no chunk at all, and whose data
    // it took for damage: a new index there would go over it.
    bool damagedListWithoutChunks = false;

    // AVI 2.0 only: one scan per segment, the old standard indexes met,
    // the first chunk id met per stream ("" for none yet), and the running
    // totals over the segments scanned so far.
    std::vector<SegmentScan> segmentScans;
    std::vector<OldStdIndex> oldStdIndexes;
    std::array<avi::FourCC, kMaxStreams> chunkIds{};
    std::uint32_t framesBefore = 0;
    std::uint64_t entriesBefore = 0;
};

class MovieScanner {
public:
    // Takes encoded index entries (avi::IndexEntry::kSize bytes each), in
    // batches; false if they could not be kept.
    using EntrySink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

    // Reads `file` (of `fileSize` bytes) only; reports damage, progress and
    // pumps events through `ops`.
    MovieScanner(avi::File& file, WindowOps& ops, FileKind kind, std::uint64_t fileSize,
                 const std::vector<StreamInfo>& streams, WriterFlags& writerFlags, EntrySink sink);

    // The look-ahead and the resynchronisation read in blocks of at most
    // this many bytes, into one buffer allocated per run.
    static constexpr std::size_t kBufferSize = 100000;
    // False if that buffer could not be allocated.
    bool ready() const { return buffer_ != nullptr; }
    // A chunk cut off by the end of the file is kept whole only while the
    // RIFF chunk it ends in, with the indexes behind it, stays within this
    // many bytes, its own header included (and always within 32 bits).
    void limitRiffChunks(std::uint64_t maxBytes) { riffLimit_ = maxBytes; }

    // Scans one movie list. In an AVI 2.0 file, a completed scan is added
    // to result().segmentScans.
    ScanEnd scan(const MovieList& list);
    // Hands the entries still held back to the sink; false if it refused
    // them (now or at an earlier batch).
    bool flush();

    const ListEnd& lastList() const { return list_; }
    const MovieScanResult& result() const { return result_; }
    MovieScanResult& result() { return result_; }

private:
    // The id at the cursor once filler is stepped over.
    struct AtCursor {
        avi::FourCC id;
        bool atEnd = false;                         // the end of the list's data
        bool damaged = false;                       // damage within the filler
        std::optional<std::uint64_t> zeroRunStart;  // where the zeros in front of it began
        std::optional<ScanEnd> ended;               // the scan ends here (stopped, or a cut-off index)
    };

    ScanEnd walk();
    AtCursor stepOverFiller();
    ScanEnd endOfData(bool inDamageRun, std::uint64_t damageRunStart,
                      std::optional<std::uint64_t> zeroRunStart);
    std::int64_t progressValue() const;
    bool readIdAtCursor(avi::FourCC& id);
    bool readSizeAtCursor(std::uint32_t& size);
    bool chunkFits(std::uint32_t size) const;
    void reportDamage();
    bool isStreamChunk(const avi::FourCC& id) const;
    bool acceptDataChunk(const avi::FourCC& id, bool afterResync);
    bool stepOverForeignChunk(const avi::FourCC& id);
    bool chainsTo(std::uint64_t next);
    std::optional<std::uint64_t> nextChunkPosition(std::uint32_t size);
    // How an entry counts: as a chunk of its stream (its length, its
    // standard index), or as one the index keeps beside them (a palette
    // change, a list or chunk the writer's own index held).
    enum class Counted { InStream, Beside };
    void addEntry(const avi::IndexEntry& entry, unsigned stream, Counted counted, bool firstByteKey,
                  bool standardKey);
    void keepWritersEntry(const avi::FourCC& id, std::uint32_t size);
    KeyFrameRule ruleFor(unsigned stream, const avi::FourCC& id, std::uint32_t size);
    bool indexesFitBehindCutChunk(std::uint64_t next) const;
    bool plausibleAfterResync(unsigned stream, std::uint64_t next);
    bool chunkHeaderAt(std::uint64_t rel);
    bool validHeaderFollows(std::uint64_t from);
    bool resynchronise();
    std::span<const std::uint8_t> bytesFrom(std::uint64_t pos, std::size_t want, std::size_t least, bool& atEnd);
    bool pumpWhileBusy(std::size_t bytes);
    bool hiddenSegmentAt(std::uint64_t pos);
    void rememberOldIndex(unsigned stream, std::uint32_t size);
    void endSegment();

    avi::File& file_;
    WindowOps& ops_;
    const FileKind kind_;
    const std::uint64_t fileSize_;
    std::uint64_t riffLimit_ = UINT64_MAX;
    const std::vector<StreamInfo>& streams_;
    WriterFlags& writerFlags_;
    EntrySink sink_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    // What the buffer holds: the file's bytes [heldPos_, heldPos_ + heldLen_),
    // and whether the read that brought them met the end of the file.
    std::uint64_t heldPos_ = 0;
    std::size_t heldLen_ = 0;
    bool heldToEnd_ = false;

    MovieList movie_;  // the list under scan
    ListEnd list_;     // where its scan is
    MovieScanResult result_;
    std::uint8_t firstByte_ = 0;         // of the last data chunk read
    std::vector<std::uint8_t> pending_;  // encoded entries not yet handed to the sink
    bool sinkFailed_ = false;
    std::size_t busyBytes_ = 0;  // worked through since the last pump
    // Per movie list: the frame count of the last damage line, and what the
    // look-ahead learnt (damaged data can ask many times).
    std::optional<std::uint32_t> lastDamageFrame_;
    bool foreignLogged_ = false;     // the first chunk of no stream was logged
    std::uint64_t entriesMade_ = 0;  // entries handed on, every list's
    std::optional<std::uint64_t> knownValidHeader_;
    std::optional<std::uint64_t> noValidHeaderFrom_;
    // AVI 2.0: chunks and bytes per stream in the segment under scan.
    std::array<std::uint32_t, kMaxStreams> segmentCount_{};
    std::array<std::uint64_t, kMaxStreams> segmentBytes_{};
    std::array<std::uint64_t, kMaxStreams> segmentFirst_{};
};

}  // namespace tolvane::repair
