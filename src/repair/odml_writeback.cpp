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
#include "repair/write_plan.h"

namespace tolvane::repair {

namespace {

// Entries are read from the temporary index this many at a time.
constexpr std::size_t kBatchEntries = 4096;

// A standard index the write-back puts into the file.
struct PlacedIndex {
    unsigned segment = 0;
    unsigned stream = 0;
    std::uint32_t count = 0;
    std::uint32_t duration = 0;
    std::uint64_t pos = 0;        // its "ix##" id
    std::uint32_t sizeField = 0;  // the chunk's size: the old one's when rewritten in place
    std::uint64_t base = 0;       // qwBaseOffset: the entries count from here
    std::uint64_t firstData = 0;  // where its first chunk's data is
    bool inPlace = false;
};

struct SuperIndexSite {
    unsigned stream = 0;
    ReservedChunk space;
};

// The entries of one standard index, made from its segment's run of the
// temporary index: that stream's entries, each pointing at the chunk's data
// (8 bytes past its header) from the index's base offset, with bit 31 of the
// size set where the chunk is no key frame; then zeros up to the size of
// the chunk (the rest of a larger old index). Made in order; reading from an
// earlier place starts over.
class StandardIndexEntries final : public ByteSource {
public:
    StandardIndexEntries(avi::File* temp, const SegmentScan& scan, const PlacedIndex& p,
                         std::uint64_t movieBase, const std::vector<bool>* flips)
        : temp_(temp),
          flips_(flips),
          firstEntry_(scan.firstEntry),
          runEntries_(scan.entries),
          stream_(p.stream),
          count_(p.count),
          // chunk data = movieBase + offset + 8; the entry holds data - base
          shift_(movieBase + 8 - p.base) {}

    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
        const std::uint64_t entriesEnd = avi::StandardIndex::kEntrySize * std::uint64_t{count_};
        while (n > 0) {
            if (!temp_ || offset >= entriesEnd) {
                std::memset(out, 0, n);
                return true;
            }
            const std::uint64_t k = offset / avi::StandardIndex::kEntrySize;
            if (k < made_ || k >= made_ + ready_) {
                if (k < made_) restart();
                while (k >= made_ + ready_)
                    if (!makeMore()) return false;
            }
            const std::uint64_t at = offset - made_ * avi::StandardIndex::kEntrySize;
            const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(
                n, std::min(entriesEnd, (made_ + ready_) * avi::StandardIndex::kEntrySize) - offset));
            std::memcpy(out, window_.data() + at, step);
            out += step;
            offset += step;
            n -= step;
        }
        return true;
    }

private:
    void restart() {
        made_ = 0;
        ready_ = 0;
        consumed_ = 0;
    }

    // The next batch of the run, filtered to this stream, replaces the window.
    bool makeMore() {
        made_ += ready_;
        ready_ = 0;
        if (consumed_ >= runEntries_) return false;  // fewer entries than the scan counted
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBatchEntries, runEntries_ - consumed_));
        batch_.resize(n * avi::IndexEntry::kSize);
        window_.resize(n * avi::StandardIndex::kEntrySize);
        const std::uint64_t at = kTempEntriesAt + avi::IndexEntry::kSize * (firstEntry_ + consumed_);
        if (!temp_->seek(at) || temp_->read(batch_.data(), batch_.size()) != batch_.size()) return false;
        consumed_ += n;
        for (std::size_t i = 0; i < n; ++i) {
            const auto e = avi::IndexEntry::decode(batch_.data() + i * avi::IndexEntry::kSize);
            // The stream's chunks only: no palette change, nothing the
            // index keeps beside them.
            const avi::FourCC id(e.ckid);
            if (!avi::hasStreamChunkShape(id) || avi::isPaletteChange(id) || avi::streamNumber(id) != stream_)
                continue;
            const std::uint64_t k = firstEntry_ + consumed_ - n + i;
            const bool flip = flips_ && k < flips_->size() && (*flips_)[k];
            const avi::StandardIndex::Entry entry{static_cast<std::uint32_t>(e.offset + shift_), e.length,
                                                  ((e.flags & avi::IndexEntry::kKeyFrame) != 0) != flip};
            avi::StandardIndex::encodeEntry(window_.data() + ready_ * avi::StandardIndex::kEntrySize, entry);
            ++ready_;
        }
        return true;
    }

    avi::File* temp_;
    const std::vector<bool>* flips_;
    std::uint64_t firstEntry_;  // the segment's run of the temporary index
    std::uint32_t runEntries_;
    unsigned stream_;
    std::uint32_t count_;
    std::uint64_t shift_;
    std::uint64_t made_ = 0;      // entries of this stream before the window
    std::uint64_t ready_ = 0;     // in the window
    std::uint64_t consumed_ = 0;  // entries of the run read so far
    std::vector<std::uint8_t> batch_;
    std::vector<std::uint8_t> window_;
};

class Planner {
public:
    Planner(const OdmlWriteInput& in, avi::File& avi, avi::File* temp, WindowOps& ops, WritePlan& plan)
        : in_(in),
          avi_(avi),
          temp_(temp),
          ops_(ops),
          plan_(plan),
          view_(avi, plan),
          single_(in.segments.size() == 1) {}

    PlanEnd run() {
        if (in_.segments.empty() || in_.scans.size() != in_.segments.size()) return PlanEnd::Failed;
        if (!placeStandardIndexes() || !layOutTail()) {
            // The scan leaves room for the indexes behind the last chunk; a
            // last movie list that still cannot hold them is refused, not
            // reported as a disk that failed.
            ops_.log(texts::kIndexesTooLarge);
            return PlanEnd::TooLarge;
        }
        if (avi_.failed()) return PlanEnd::Failed;
        switch (findSuperIndexSites()) {
        case SiteSearch::Found:
            break;
        case SiteSearch::ReadFailed:
            return PlanEnd::Failed;
        case SiteSearch::NoRoom:
            return PlanEnd::NoRoom;
        }

        // Everything is placed; the plan follows the order in which the
        // bytes are written: the indexes before the sizes and counts that
        // lead to them.
        if (!single_ && !planLegacyIndexInFirstSegment()) return PlanEnd::Failed;
        for (const PlacedIndex& p : placed_) planStandardIndex(p);
        if (!planTail() || !correctSegmentSizes()) return PlanEnd::Failed;
        for (const SuperIndexSite& site : supers_) planSuperIndex(site);
        if (!planFrameCounts()) return PlanEnd::Failed;
        const bool ok =
            planStreamLengths(view_, plan_, in_.totals, in_.segments[0].movieBase - 8, UINT64_MAX);
        return ok && !view_.failed() ? PlanEnd::Planned : PlanEnd::Failed;
    }

private:
    std::uint32_t durationOf(const StreamTally& t) const {
        return lengthInStreamUnits(in_.streams[t.stream], t.count, t.bytes);
    }

    unsigned declaredStreams() const {
        return static_cast<unsigned>(std::min<std::size_t>(in_.streams.size(), kMaxStreams));
    }

    // The base offset of the old standard index at `pos`, as its header
    // says; nothing if it has none we can read.
    std::optional<std::uint64_t> oldBase(std::uint64_t pos) {
        std::uint8_t head[8 + avi::StandardIndex::kHeaderSize];
        if (!avi_.seek(pos) || avi_.read(head, sizeof head) != sizeof head || avi_.eof()) return std::nullopt;
        const std::uint8_t* h = head + 8;
        if (avi::getU16(h) != avi::StandardIndex::kLongsPerEntry || h[3] != avi::kIndexOfChunks)
            return std::nullopt;
        return avi::getU64(h + 12);
    }

    // The base offset for a new index in place of an old one whose base
    // was `base`: that one, if every entry can count from it (writers count
    // from "movi", from the file's start, or from the stream's first chunk),
    // so that a repair that writes back what a writer wrote writes the same
    // bytes; otherwise the segment's "movi".
    std::uint64_t baseFor(const PlacedIndex& p, std::optional<std::uint64_t> base) const {
        // Every chunk's data lies between the stream's first chunk's and the
        // end of the scan, and each entry holds its distance from the base
        // in 32 bits.
        const bool reaches = base && *base <= p.firstData && in_.scans[p.segment].end - *base <= avi::kMax32;
        return reaches ? *base : in_.segments[p.segment].movieBase;
    }

    // One standard index per stream per segment, in the place of an old one
    // of the stream where the new one fits: first the one whose base offset
    // lies in the segment (a writer may put every segment's index at the end
    // of the file), then one met in the segment, then any other that no
    // segment took (one an earlier repair appended), so that repairing again
    // changes nothing; else the end of the last movie list. A stream no
    // stream list declares has no super index to hold its standard indexes:
    // its chunks stay in "idx1" only.
    bool placeStandardIndexes() {
        for (unsigned s = 0; s < in_.segments.size(); ++s) {
            for (const StreamTally& t : in_.scans[s].streams) {
                if (t.stream >= declaredStreams() || t.count == 0) continue;
                PlacedIndex p;
                p.segment = s;
                p.stream = t.stream;
                p.count = t.count;
                p.duration = durationOf(t);
                p.firstData = t.firstData;
                if (avi::StandardIndex::dataSize(p.count) > avi::kMax32 - 8) return false;
                placed_.push_back(p);
            }
        }
        std::vector<std::optional<std::uint64_t>> bases;
        for (const OldStdIndex& old : in_.oldIndexes) bases.push_back(oldBase(old.pos));
        std::vector<bool> used(in_.oldIndexes.size(), false);
        const auto take = [&](PlacedIndex& p, const auto& belongs) {
            const std::uint64_t need = avi::StandardIndex::dataSize(p.count);
            for (std::size_t i = 0; i < in_.oldIndexes.size() && !p.inPlace; ++i) {
                const OldStdIndex& old = in_.oldIndexes[i];
                if (used[i] || old.stream != p.stream || old.size < need || !belongs(i, p)) continue;
                used[i] = true;
                p.inPlace = true;
                p.pos = old.pos;
                p.sizeField = old.size;
                p.base = baseFor(p, bases[i]);
            }
        };
        const auto baseInSegment = [&](std::size_t i, const PlacedIndex& p) {
            const Segment& seg = in_.segments[p.segment];
            return bases[i] && *bases[i] >= seg.start && *bases[i] < seg.end;
        };
        const auto metInSegment = [&](std::size_t i, const PlacedIndex& p) {
            return in_.oldIndexes[i].segment == p.segment;
        };
        const auto anywhere = [](std::size_t, const PlacedIndex&) { return true; };
        for (PlacedIndex& p : placed_) take(p, baseInSegment);
        for (PlacedIndex& p : placed_) take(p, metInSegment);
        for (PlacedIndex& p : placed_) take(p, anywhere);
        appendAt_ = in_.scans.back().end;
        for (PlacedIndex& p : placed_) {
            if (p.inPlace) continue;
            const std::uint64_t need = avi::StandardIndex::dataSize(p.count);
            p.pos = appendAt_;
            p.sizeField = static_cast<std::uint32_t>(need);
            p.base = in_.segments[p.segment].movieBase;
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

    enum class SiteSearch {
        Found,       // every stream with chunks has room for its super index
        ReadFailed,  // the stream lists could not be read
        NoRoom,      // some stream's super index does not fit; logged
    };

    // Each stream's super index needs room in its stream header list, which
    // lies in front of the first movie list. Only looks: nothing is planned.
    SiteSearch findSuperIndexSites() {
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
        if (avi_.failed()) return SiteSearch::ReadFailed;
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
            return SiteSearch::NoRoom;
        }
        return SiteSearch::Found;
    }

    // "idx1" of the first segment, behind its last good chunk, if it ends in
    // front of the second segment (and leaves room for a "JUNK" header over
    // the rest); else the old one stays.
    bool planLegacyIndexInFirstSegment() {
        const SegmentScan& first = in_.scans.front();
        const std::uint64_t legacyEnd = first.end + 8 + avi::IndexEntry::kSize * std::uint64_t{first.entries};
        const std::uint64_t nextStart = in_.segments[1].start;
        const bool fits = legacyEnd == nextStart || (legacyEnd < nextStart && nextStart - legacyEnd >= 8);
        if (!fits) {
            ops_.log(texts::kLegacyIndexKept);
            return true;
        }
        if (!planLegacyIndex(plan_, first.end, temp_, first.firstEntry, first.entries, in_.legacyShift))
            return false;
        if (nextStart - legacyEnd >= 8) planJunkHeader(plan_, legacyEnd, nextStart);
        movieSizeWritten_ = true;
        plan_.putU32(in_.segments[0].movieBase - 4,
                     static_cast<std::uint32_t>(first.end - in_.segments[0].movieBase));
        ops_.log(texts::fill(texts::kLegacyIndexWritten, {first.end}));
        return true;
    }

    // The standard index of one stream in one segment: its chunk header and
    // index header, then the entries made from that segment's run of the
    // temporary index. The scan keeps every entry within 32 bits of the
    // segment's "movi".
    void planStandardIndex(const PlacedIndex& p) {
        std::uint8_t head[avi::kChunkHeaderSize + avi::StandardIndex::kHeaderSize];
        std::uint8_t id[4];
        avi::putStreamIndexId(id, p.stream);
        avi::putChunkHeader(head, id, p.sizeField);
        avi::StandardIndex::encodeHeader(head + avi::kChunkHeaderSize, in_.chunkIds[p.stream].bytes(), p.base,
                                         p.count);
        plan_.put(p.pos, head, sizeof head);
        plan_.stream(
            p.pos + sizeof head, p.sizeField - avi::StandardIndex::kHeaderSize,
            std::make_shared<StandardIndexEntries>(temp_, in_.scans[p.segment], p,
                                                   in_.segments[p.segment].movieBase, in_.standardKeyFlips));
        ops_.log(texts::fill(p.inPlace ? texts::kStdIndexInPlace : texts::kStdIndexAppended,
                             {p.segment + 1u, p.stream, p.pos}));
    }

    // Behind the appended standard indexes: "idx1" (one segment only), the
    // "JUNK" over what is left, and the last segment's sizes.
    bool planTail() {
        const Segment& last = in_.segments.back();
        if (single_) {
            const SegmentScan& first = in_.scans.front();
            if (!planLegacyIndex(plan_, appendAt_, temp_, first.firstEntry, first.entries, in_.legacyShift))
                return false;
            ops_.log(texts::fill(texts::kLegacyIndexWritten, {appendAt_}));
        }
        if (riffEnd_ > tailStart_) planJunkHeader(plan_, tailStart_, riffEnd_);
        plan_.putU32(last.movieBase - 4, static_cast<std::uint32_t>(movieEnd_ - last.movieBase));
        plan_.putU32(last.start + 4, static_cast<std::uint32_t>(riffEnd_ - last.start - 8));
        return true;
    }

    // Every segment but the last must lead to the next by its RIFF size, and
    // its movie list must end inside it. Sizes that were right stay as they
    // were, whether or not they counted a pad byte.
    bool correctSegmentSizes() {
        for (std::size_t s = 0; s + 1 < in_.segments.size(); ++s) {
            const Segment& seg = in_.segments[s];
            const std::uint64_t next = in_.segments[s + 1].start;
            std::uint8_t raw[4];
            if (!view_.seek(seg.start + 4) || view_.read(raw, 4) != 4) return false;
            const std::uint64_t riffEnd = seg.start + 8 + std::uint64_t{avi::getU32(raw)};
            if (riffEnd != next && avi::padded(riffEnd) != next) {
                const auto size = static_cast<std::uint32_t>(next - seg.start - 8);
                plan_.putU32(seg.start + 4, size);
                ops_.log(texts::fill(texts::kRiffSizeCorrected, {s + 1, size}));
            }
            if (s == 0 && movieSizeWritten_) continue;
            // The list holds every chunk found and ends inside its segment;
            // one that does not ends behind the last chunk (the first, whose
            // "idx1" follows its list) or with its segment (the others).
            const std::uint64_t movieBase = in_.segments[s].movieBase;
            if (!view_.seek(movieBase - 4) || view_.read(raw, 4) != 4) return false;
            const std::uint64_t movieEnd = movieBase + std::uint64_t{avi::getU32(raw)};
            if (movieEnd < in_.scans[s].end || movieEnd > next) {
                const auto size = static_cast<std::uint32_t>((s == 0 ? in_.scans[s].end : next) - movieBase);
                plan_.putU32(movieBase - 4, size);
                ops_.log(texts::fill(texts::kMovieSizeCorrected, {s + 1, size}));
            }
        }
        return !view_.failed();
    }

    void planSuperIndex(const SuperIndexSite& site) {
        avi::SuperIndex super;
        std::memcpy(super.chunkId, in_.chunkIds[site.stream].bytes(), 4);
        for (const PlacedIndex& p : placed_) {
            if (p.stream != site.stream) continue;
            super.entries.push_back({p.pos, 8 + p.sizeField, p.duration});
        }
        // The whole reserved space: the entries, then zeros that no entry counts.
        const std::uint64_t used = avi::SuperIndex::dataSize(super.entries.size());
        std::vector<std::uint8_t> bytes(avi::kChunkHeaderSize + used, 0);
        avi::putChunkHeader(bytes.data(), "indx", site.space.size);
        super.encode(bytes.data() + avi::kChunkHeaderSize);
        plan_.put(site.space.pos, bytes.data(), bytes.size());
        plan_.zeros(site.space.pos + bytes.size(), site.space.size - used);
        ops_.log(texts::fill(texts::kSuperIndexWritten, {site.stream, site.space.pos}));
    }

    // The main header counts the first segment's frames, "dmlh" the whole
    // file's.
    bool planFrameCounts() {
        planTotalFrames(plan_, in_.scans.front().frames);
        std::uint32_t frames = 0;
        for (const SegmentScan& scan : in_.scans) frames += scan.frames;
        return planDmlhFrames(view_, plan_, in_.segments[0].movieBase - 8, frames);
    }

    const OdmlWriteInput& in_;
    avi::File& avi_;
    avi::File* temp_;
    WindowOps& ops_;
    WritePlan& plan_;
    PlannedView view_;  // the file as planned so far
    const bool single_;

    std::vector<PlacedIndex> placed_;
    std::vector<SuperIndexSite> supers_;
    std::uint64_t appendAt_ = 0;   // behind the appended standard indexes
    std::uint64_t tailStart_ = 0;  // behind those and, for one segment, "idx1"
    std::uint64_t movieEnd_ = 0;   // where the last movie list ends
    std::uint64_t riffEnd_ = 0;    // where the last segment ends
    bool movieSizeWritten_ = false;
};

}  // namespace

PlanEnd planOdmlWriteBack(const OdmlWriteInput& in, avi::File& avi, avi::File* temp, WindowOps& ops,
                          WritePlan& plan) {
    return Planner(in, avi, temp, ops, plan).run();
}

}  // namespace tolvane::repair
