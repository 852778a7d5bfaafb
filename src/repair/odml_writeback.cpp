#include "repair/odml_writeback.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "avi/endian.h"
#include "avi/fourcc.h"
#include "avi/header_walk.h"
#include "avi/layout.h"
#include "avi/odml.h"
#include "core/texts.h"
#include "repair/file_edits.h"
#include "repair/temp_index.h"

namespace tolvane::repair {

namespace {

// Entries are read from the temporary index and written as standard index
// entries this many at a time.
constexpr std::size_t kBatchEntries = 4096;

// A standard index the write-back puts into the file.
struct PlacedIndex {
    unsigned segment = 0;
    unsigned stream = 0;
    std::uint32_t count = 0;
    std::uint32_t duration = 0;
    std::uint64_t pos = 0;        // its "ix##" id
    std::uint32_t sizeField = 0;  // the chunk's size: the old one's when rewritten in place
    bool inPlace = false;
};

struct SuperIndexSite {
    unsigned stream = 0;
    ReservedChunk space;
};

class Writer {
public:
    Writer(const OdmlWriteInput& in, avi::File& avi, avi::File& temp, WindowOps& ops)
        : in_(in), avi_(avi), temp_(temp), ops_(ops), single_(in.segments.size() == 1) {}

    WriteEnd run() {
        if (in_.segments.empty() || in_.scans.size() != in_.segments.size()) return WriteEnd::Failed;
        if (!placeStandardIndexes() || !layOutTail()) {
            // The scan leaves room for the indexes behind the last chunk; a
            // last movie list that still cannot hold them is refused, not
            // reported as a disk that failed.
            ops_.log(texts::kIndexesTooLarge);
            return WriteEnd::TooLarge;
        }
        if (const auto end = findSuperIndexSites(); end != WriteEnd::Written) return end;

        // Everything is decided; from here on the file changes.
        if (!single_ && !writeLegacyIndexInFirstSegment()) return WriteEnd::Failed;
        for (const PlacedIndex& p : placed_)
            if (!writeStandardIndex(p)) return WriteEnd::Failed;
        if (!writeTail()) return WriteEnd::Failed;
        if (!correctSegmentSizes()) return WriteEnd::Failed;
        for (const SuperIndexSite& site : supers_)
            if (!writeSuperIndex(site)) return WriteEnd::Failed;
        return writeFrameCounts() ? WriteEnd::Written : WriteEnd::Failed;
    }

private:
    std::uint32_t durationOf(const StreamTally& t) const {
        const StreamInfo& info = in_.streams[t.stream];
        return lengthInStreamUnits(info.type.is("auds"), info.sampleSize, t.count, t.bytes);
    }

    unsigned declaredStreams() const {
        return static_cast<unsigned>(std::min<std::size_t>(in_.streams.size(), kMaxStreams));
    }

    // One standard index per stream per segment: where the stream's old one
    // in the same segment was, if the new one fits; then any other old index
    // of the stream that no segment took (one an earlier repair appended), so
    // that repairing again changes nothing; else the end of the last movie
    // list. A stream no stream list declares has no super index to hold its
    // standard indexes: its chunks stay in "idx1" only.
    bool placeStandardIndexes() {
        std::vector<bool> used(in_.oldIndexes.size(), false);
        auto takeOld = [&](PlacedIndex& p, bool sameSegment) {
            const std::uint64_t need = avi::StandardIndex::dataSize(p.count);
            for (std::size_t i = 0; i < in_.oldIndexes.size(); ++i) {
                const OldStdIndex& old = in_.oldIndexes[i];
                if (used[i] || old.stream != p.stream || old.size < need) continue;
                if (sameSegment && old.segment != p.segment) continue;
                used[i] = true;
                p.inPlace = true;
                p.pos = old.pos;
                p.sizeField = old.size;
                return;
            }
        };
        for (unsigned s = 0; s < in_.segments.size(); ++s) {
            for (const StreamTally& t : in_.scans[s].streams) {
                if (t.stream >= declaredStreams() || t.count == 0) continue;
                PlacedIndex p;
                p.segment = s;
                p.stream = t.stream;
                p.count = t.count;
                p.duration = durationOf(t);
                if (avi::StandardIndex::dataSize(p.count) > avi::kMax32 - 8) return false;
                takeOld(p, true);
                placed_.push_back(p);
            }
        }
        appendAt_ = in_.scans.back().end;
        for (PlacedIndex& p : placed_) {
            if (!p.inPlace) takeOld(p, false);
            if (p.inPlace) continue;
            const std::uint64_t need = avi::StandardIndex::dataSize(p.count);
            p.pos = appendAt_;
            p.sizeField = static_cast<std::uint32_t>(need);
            appendAt_ += 8 + need;
        }
        return true;
    }

    // Where the last movie list and the last RIFF chunk end. In a file of
    // several segments the last movie list ends behind the appended
    // standard indexes; "idx1" belongs to the first segment. In a file of one
    // segment "idx1" follows the movie list. Damaged data or zeros behind
    // all that (a cut-off recording, a pre-allocated tail) become one "JUNK"
    // chunk, so that no bytes lie behind the last segment; fewer than 8 bytes
    // grow the file to hold the chunk header. All sizes are 32-bit.
    bool layOutTail() {
        const Segment& last = in_.segments.back();
        const SegmentScan& first = in_.scans.front();
        tailStart_ = appendAt_;
        if (single_) tailStart_ += 8 + avi::IndexEntry::kSize * static_cast<std::uint64_t>(first.entries);
        riffEnd_ = tailStart_;
        if (in_.fileSize > tailStart_) {
            const std::uint64_t junkEnd = in_.fileSize - tailStart_ >= 8 ? in_.fileSize : tailStart_ + 8;
            const bool fits = junkEnd - last.start - 8 <= avi::kMax32 &&
                              (single_ || junkEnd - last.movieBase <= avi::kMax32);
            if (fits) riffEnd_ = junkEnd;
        }
        movieEnd_ = single_ ? appendAt_ : riffEnd_;
        return movieEnd_ - last.movieBase <= avi::kMax32 && riffEnd_ - last.start - 8 <= avi::kMax32;
    }

    // Each stream's super index needs room in its stream header list, which
    // lies in front of the first movie list.
    WriteEnd findSuperIndexSites() {
        std::optional<unsigned> noRoom;
        const std::uint64_t headersEnd = in_.segments[0].movieBase - 8;
        avi::walkStreamLists(avi_, [&](const avi::StreamList& list) {
            if (list.index >= kMaxStreams) return false;
            std::uint64_t count = 0;
            for (const PlacedIndex& p : placed_) count += p.stream == list.index;
            const auto space = findSuperIndexSpace(avi_, list.listPos, list.listSize);
            const bool fits = space && space->pos < headersEnd &&
                              headersEnd - space->pos >= 8 + std::uint64_t{space->size} &&
                              space->size >= avi::SuperIndex::dataSize(count);
            if (fits) {
                supers_.push_back({list.index, *space});
            } else if (count > 0 && !noRoom) {
                noRoom = list.index;
            }
            return true;
        });
        if (avi_.failed()) return WriteEnd::Failed;
        if (!noRoom) {
            // A stream with chunks but no stream list to hold its super index.
            for (const PlacedIndex& p : placed_) {
                const bool listed =
                    std::any_of(supers_.begin(), supers_.end(),
                                [&](const SuperIndexSite& site) { return site.stream == p.stream; });
                if (!listed) {
                    noRoom = p.stream;
                    break;
                }
            }
        }
        if (noRoom) {
            ops_.log(texts::fill(texts::kSuperIndexTooSmall, {*noRoom}));
            return WriteEnd::NoRoom;
        }
        return WriteEnd::Written;
    }

    // "idx1" of the first segment, behind its last good chunk, if it ends in
    // front of the second segment (and leaves room for a "JUNK" header over
    // the rest); else the old one stays.
    bool writeLegacyIndexInFirstSegment() {
        const SegmentScan& first = in_.scans.front();
        const std::uint64_t legacyEnd = first.end + 8 + avi::IndexEntry::kSize * std::uint64_t{first.entries};
        const std::uint64_t nextStart = in_.segments[1].start;
        const bool fits = legacyEnd == nextStart || (legacyEnd < nextStart && nextStart - legacyEnd >= 8);
        if (!fits) {
            ops_.log(texts::kLegacyIndexKept);
            return true;
        }
        if (!copyLegacyIndex(avi_, temp_, first.end, first.entries, batch_, sizeof batch_)) return false;
        if (nextStart - legacyEnd >= 8 && !writeJunkHeader(avi_, legacyEnd, nextStart)) return false;
        movieSizeWritten_ = true;
        if (!writeU32At(avi_, in_.segments[0].movieBase - 4,
                        static_cast<std::uint32_t>(first.end - in_.segments[0].movieBase)))
            return false;
        ops_.log(texts::fill(texts::kLegacyIndexWritten, {first.end}));
        return true;
    }

    // The standard index of one stream in one segment, its entries read
    // from that segment's run of the temporary index in batches. Each entry
    // points at the chunk's data, 8 bytes past its header; the scan keeps
    // that within 32 bits of the segment's "movi".
    bool writeStandardIndex(const PlacedIndex& p) {
        const SegmentScan& scan = in_.scans[p.segment];
        std::uint8_t head[8 + avi::StandardIndex::kHeaderSize];
        avi::putStreamIndexId(head, p.stream);
        avi::putU32(head + 4, p.sizeField);
        avi::StandardIndex::encodeHeader(head + 8, in_.chunkIds[p.stream].bytes(),
                                         in_.segments[p.segment].movieBase, p.count);
        if (!avi_.seek(p.pos) || !avi_.write(head, sizeof head)) return false;
        if (!temp_.seek(kTempEntriesAt + avi::IndexEntry::kSize * scan.firstEntry)) return false;

        std::uint32_t written = 0;
        std::uint32_t left = scan.entries;
        while (left > 0) {
            const std::size_t n = std::min<std::size_t>(left, kBatchEntries);
            if (temp_.read(batch_, n * avi::IndexEntry::kSize) != n * avi::IndexEntry::kSize) return false;
            std::size_t out = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t* e = batch_ + i * avi::IndexEntry::kSize;
                if (avi::streamNumber(avi::FourCC(e)) != p.stream) continue;
                const avi::StandardIndex::Entry entry{avi::getU32(e + 8) + 8, avi::getU32(e + 12),
                                                      (avi::getU32(e + 4) & avi::IndexEntry::kKeyFrame) != 0};
                avi::StandardIndex::encodeEntry(entries_ + out, entry);
                out += avi::StandardIndex::kEntrySize;
            }
            if (out > 0 && !avi_.write(entries_, out)) return false;
            written += static_cast<std::uint32_t>(out / avi::StandardIndex::kEntrySize);
            left -= static_cast<std::uint32_t>(n);
        }
        // The temporary index and the count the scan kept must agree, or the
        // header would claim entries that are not there.
        if (written != p.count) return false;
        // The rest of a larger old index: zeros, which no entry counts.
        if (!writeZeros(avi_, p.sizeField - avi::StandardIndex::dataSize(p.count))) return false;
        ops_.log(texts::fill(p.inPlace ? texts::kStdIndexInPlace : texts::kStdIndexAppended,
                             {p.segment + 1u, p.stream, p.pos}));
        return true;
    }

    // Behind the appended standard indexes: "idx1" (one segment only), the
    // "JUNK" over what is left, and the last segment's sizes.
    bool writeTail() {
        const Segment& last = in_.segments.back();
        if (single_) {
            const SegmentScan& first = in_.scans.front();
            if (!copyLegacyIndex(avi_, temp_, appendAt_, first.entries, batch_, sizeof batch_)) return false;
            ops_.log(texts::fill(texts::kLegacyIndexWritten, {appendAt_}));
        }
        if (riffEnd_ > tailStart_ && !writeJunkHeader(avi_, tailStart_, riffEnd_)) return false;
        return writeU32At(avi_, last.movieBase - 4, static_cast<std::uint32_t>(movieEnd_ - last.movieBase)) &&
               writeU32At(avi_, last.start + 4, static_cast<std::uint32_t>(riffEnd_ - last.start - 8));
    }

    // Every segment but the last must lead to the next by its RIFF size, and
    // its movie list must end inside it. Sizes that were right stay as they
    // were, whether or not they counted a pad byte.
    bool correctSegmentSizes() {
        for (std::size_t s = 0; s + 1 < in_.segments.size(); ++s) {
            const Segment& seg = in_.segments[s];
            const std::uint64_t next = in_.segments[s + 1].start;
            std::uint8_t raw[4];
            if (!avi_.seek(seg.start + 4) || avi_.read(raw, 4) != 4) return false;
            const std::uint64_t riffEnd = seg.start + 8 + std::uint64_t{avi::getU32(raw)};
            if (riffEnd != next && avi::padded(riffEnd) != next) {
                const auto size = static_cast<std::uint32_t>(next - seg.start - 8);
                if (!writeU32At(avi_, seg.start + 4, size)) return false;
                ops_.log(texts::fill(texts::kRiffSizeCorrected, {s + 1, size}));
            }
            if (s == 0 && movieSizeWritten_) continue;
            // The list holds every chunk found and ends inside its segment;
            // one that does not ends behind the last chunk (the first, whose
            // "idx1" follows its list) or with its segment (the others).
            const std::uint64_t movieBase = in_.segments[s].movieBase;
            if (!avi_.seek(movieBase - 4) || avi_.read(raw, 4) != 4) return false;
            const std::uint64_t movieEnd = movieBase + std::uint64_t{avi::getU32(raw)};
            if (movieEnd < in_.scans[s].end || movieEnd > next) {
                const auto size = static_cast<std::uint32_t>((s == 0 ? in_.scans[s].end : next) - movieBase);
                if (!writeU32At(avi_, movieBase - 4, size)) return false;
                ops_.log(texts::fill(texts::kMovieSizeCorrected, {s + 1, size}));
            }
        }
        return true;
    }

    bool writeSuperIndex(const SuperIndexSite& site) {
        avi::SuperIndex super;
        std::memcpy(super.chunkId, in_.chunkIds[site.stream].bytes(), 4);
        for (const PlacedIndex& p : placed_) {
            if (p.stream != site.stream) continue;
            super.entries.push_back({p.pos, 8 + p.sizeField, p.duration});
        }
        const std::uint64_t need = avi::SuperIndex::dataSize(super.entries.size());
        std::vector<std::uint8_t> bytes(8 + need, 0);
        std::memcpy(bytes.data(), "indx", 4);
        avi::putU32(bytes.data() + 4, site.space.size);
        super.encode(bytes.data() + 8);
        if (!avi_.seek(site.space.pos) || !avi_.write(bytes.data(), bytes.size())) return false;
        if (!writeZeros(avi_, site.space.size - need)) return false;
        ops_.log(texts::fill(texts::kSuperIndexWritten, {site.stream, site.space.pos}));
        return true;
    }

    // The main header counts the first segment's frames, "dmlh" the whole
    // file's.
    bool writeFrameCounts() {
        if (!writeTotalFrames(avi_, in_.scans.front().frames)) return false;
        const auto dmlh = findDmlhTotalFrames(avi_);
        if (avi_.failed()) return false;
        if (dmlh && *dmlh < in_.segments[0].movieBase - 8) {
            std::uint32_t frames = 0;
            for (const SegmentScan& scan : in_.scans) frames += scan.frames;
            if (!writeU32At(avi_, *dmlh, frames)) return false;
        }
        return true;
    }

    const OdmlWriteInput& in_;
    avi::File& avi_;
    avi::File& temp_;
    WindowOps& ops_;
    const bool single_;

    std::vector<PlacedIndex> placed_;
    std::vector<SuperIndexSite> supers_;
    std::uint64_t appendAt_ = 0;   // behind the appended standard indexes
    std::uint64_t tailStart_ = 0;  // behind those and, for one segment, "idx1"
    std::uint64_t movieEnd_ = 0;   // where the last movie list ends
    std::uint64_t riffEnd_ = 0;    // where the last segment ends
    bool movieSizeWritten_ = false;
    std::uint8_t batch_[kBatchEntries * avi::IndexEntry::kSize];
    std::uint8_t entries_[kBatchEntries * avi::StandardIndex::kEntrySize];
};

}  // namespace

WriteEnd writeOdmlIndexes(const OdmlWriteInput& in, avi::File& avi, avi::File& temp, WindowOps& ops) {
    // The batches are 96 KiB: on the heap, not the stack.
    auto writer = std::make_unique<Writer>(in, avi, temp, ops);
    return writer->run();
}

}  // namespace tolvane::repair
