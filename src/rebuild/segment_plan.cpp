#include "rebuild/segment_plan.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "avi/endian.h"
#include "avi/fourcc.h"
#include "avi/layout.h"
#include "avi/odml.h"
#include "rebuild/pieces.h"
#include "repair/movie_scan.h"
#include "repair/segments.h"
#include "repair/streams.h"
#include "repair/writer_flags.h"

namespace tolvane::rebuild {

namespace {

// The front end's stop and events, without its log, gauge or buttons: the
// repair of the new file reports the same damage again, where it counts.
class QuietOps final : public WindowOps {
public:
    explicit QuietOps(WindowOps& inner) : inner_(inner) {}
    void showFormat(const std::string&) override {}
    void showLength(const std::string&) override {}
    void enableRepair(bool) override {}
    void enableStop(bool) override {}
    void log(const std::string&) override {}
    void progress(std::int64_t) override {}
    void pumpEvents() override { inner_.pumpEvents(); }
    bool stopRequested() const override { return inner_.stopRequested(); }
    void clearStop() override {}

private:
    WindowOps& inner_;
};

// The room behind the first segment's movie list for the "idx1" of
// `chunks` chunks: its header and entries, and up to 9 bytes more that keep
// the next segment on an even position (a gap the index leaves there must
// hold a "JUNK" header).
std::uint64_t firstSegmentRoom(std::uint64_t chunks) { return 8 + avi::IndexEntry::kSize * chunks + 9; }

// The chunks the scanner took in one stretch, counted as they come (a
// stretch of a gigabyte may hold a hundred million chunk headers, which are
// not kept): where the segment may end, and what its indexes will take.
class Tally {
public:
    // What a segment that ends at `pos` holds.
    struct Cut {
        std::uint64_t pos = 0;
        std::uint64_t chunks = 0;     // every entry, for "idx1"
        std::uint64_t inStreams = 0;  // chunks of a stream, for the standard indexes
        std::uint64_t streams = 0;    // streams with chunks
    };

    Tally(std::uint64_t at, std::uint64_t avail, bool first) : at_(at), avail_(avail), first_(first) {}

    // The next chunk the scanner took: its header at `pos`, its end (pad
    // byte included) at `end`; `stream` of repair::kMaxStreams for an entry
    // beside the streams.
    void add(std::uint64_t pos, std::uint64_t end, unsigned stream) {
        // A break in front of it: the first segment keeps room for "idx1",
        // 16 bytes per chunk in front of the break. Once one does not fit,
        // none behind it does.
        const std::uint64_t room = first_ ? firstSegmentRoom(now_.chunks) : 0;
        if (!full_ && pos > at_) {
            if (pos - at_ + room <= avail_) {
                Cut cut = now_;
                cut.pos = pos;
                any_ = cut;
                // Best between three good chunks in a row, so that no damaged
                // stretch is split and no chunk found behind damage ends a
                // segment; so long as that leaves the segment half full.
                const bool inRow = now_.chunks >= 2 && lastEnd_ == pos && endBefore_ == lastPos_;
                if (inRow && pos - at_ >= avail_ / 2) best_ = cut;
            } else {
                full_ = true;
            }
        }
        endBefore_ = lastEnd_;
        lastPos_ = pos;
        lastEnd_ = end;
        reach_ = std::max(reach_, end);
        ++now_.chunks;
        if (stream < repair::kMaxStreams) {
            ++now_.inStreams;
            if (!seen_[stream]) {
                seen_[stream] = true;
                ++now_.streams;
            }
        }
    }

    // Where the segment ends best, if a chunk to end it in front of fits.
    std::optional<Cut> cut() const { return best_ ? best_ : any_; }
    // Every chunk of the stretch.
    const Cut& all() const { return now_; }
    // Where the last chunk ends (beyond the file for a cut-off chunk kept).
    std::uint64_t reach() const { return reach_; }

private:
    std::uint64_t at_, avail_;
    bool first_;
    bool full_ = false;
    Cut now_;
    std::array<bool, repair::kMaxStreams> seen_{};
    std::uint64_t lastPos_ = 0, lastEnd_ = 0, endBefore_ = 0;
    std::uint64_t reach_ = 0;
    std::optional<Cut> best_, any_;
};

// Bytes of the standard indexes of a segment: one "ix##" chunk per stream
// with chunks there.
std::uint64_t standardIndexBytes(const Tally::Cut& c) {
    return (8 + avi::StandardIndex::dataSize(0)) * c.streams + avi::StandardIndex::kEntrySize * c.inStreams;
}

}  // namespace

PlanEnd planSegments(avi::File& file, std::uint64_t fileSize, std::uint64_t start,
                     const std::vector<std::uint8_t>& header, std::uint64_t ordinaryHeader,
                     std::uint64_t limit, WindowOps& ops, SegmentPlan& plan) {
    plan = {};
    QuietOps quiet(ops);
    const std::uint64_t head = header.size();
    // The scanner's movie list starts at "movi", the last 4 bytes of the header.
    const std::uint64_t movieBase = head - 4;
    std::vector<repair::StreamInfo> streams;
    {
        auto pieces = std::make_shared<Pieces>();
        pieces->addBytes(header);
        auto view = viewPieces(pieces, file);
        streams = repair::readStreams(*view);
    }
    std::uint64_t indexBytes = 0;  // of the segments planned so far
    std::uint64_t at = start;
    for (;;) {
        if (plan.starts.size() >= repair::kMaxSegments) return PlanEnd::TooManySegments;
        const bool first = plan.starts.empty();
        plan.starts.push_back(at);
        const std::uint64_t overhead = first ? head : kSegmentHeader;
        const std::uint64_t avail = limit > overhead ? limit - overhead : 0;
        const std::uint64_t rest = fileSize - at;
        const std::uint64_t window = std::min(avail, rest);
        const bool toEnd = window == rest;

        // This stretch as a movie list of its own: the header, then the
        // file's bytes from `at`; the list ends where the window does (the
        // scanner takes that for the next segment) or with the file.
        auto pieces = std::make_shared<Pieces>();
        pieces->addBytes(header);
        pieces->addSource(at, rest);
        auto view = viewPieces(pieces, file);
        Tally tally(at, avail, first);
        repair::WriterFlags flags;
        repair::MovieScanner scanner(
            *view, quiet, repair::FileKind::Odml, view->size(), streams, flags,
            [&](const std::uint8_t* data, std::size_t size) {
                for (std::size_t i = 0; i + avi::IndexEntry::kSize <= size; i += avi::IndexEntry::kSize) {
                    const auto e = avi::IndexEntry::decode(data + i);
                    const avi::FourCC id(e.ckid);
                    // The entry's offset counts from "movi", 4 bytes in front
                    // of the file's byte at `at`.
                    const std::uint64_t pos = at + e.offset - 4;
                    const bool inStream = avi::hasStreamChunkShape(id) && !avi::isPaletteChange(id);
                    tally.add(pos, pos + 8 + avi::padded(e.length),
                              inStream ? avi::streamNumber(id) : repair::kMaxStreams);
                }
                return true;
            });
        if (!scanner.ready()) return PlanEnd::OutOfMemory;
        const repair::ScanEnd end = scanner.scan({movieBase, 0, head + window, 0, 0, true});
        if (end == repair::ScanEnd::Stopped || ops.stopRequested()) return PlanEnd::Stopped;
        if (end == repair::ScanEnd::ReadFailed || view->failed() || file.failed()) return PlanEnd::ReadFailed;
        if (!scanner.flush()) return PlanEnd::ReadFailed;

        if (toEnd) {
            // The last segment: the file's bytes (a cut-off last chunk kept
            // grows the file to its recorded end), then every segment's
            // standard indexes.
            const std::uint64_t lastEnd = std::max(fileSize, tally.reach());
            if (first) {
                // One RIFF chunk after all: the ordinary header, "idx1".
                const std::uint64_t idx1 = 8 + avi::IndexEntry::kSize * tally.all().chunks;
                if (ordinaryHeader + (lastEnd - at) + idx1 <= limit) {
                    plan.firstEntries = tally.all().chunks;
                    return PlanEnd::Single;
                }
            } else if (kSegmentHeader + (lastEnd - at) + indexBytes + standardIndexBytes(tally.all()) <= limit) {
                return PlanEnd::Planned;
            }
        }

        // The break: in front of a chunk the scanner took, as late as the
        // limit allows (see Tally::add).
        Tally::Cut cut;
        if (const auto found = tally.cut()) {
            cut = *found;
        } else {
            // No chunk to break in front of (a stretch of damage as long as
            // a segment): the break goes where the limit does, on an even
            // position; the room and the indexes are counted for every chunk
            // of the stretch.
            cut = tally.all();
            const std::uint64_t room = first ? firstSegmentRoom(cut.chunks) : 0;
            cut.pos = at + ((avail > room ? avail - room : 0) & ~std::uint64_t{1});
            if (cut.pos <= at) return PlanEnd::TooManySegments;
        }
        const std::uint64_t next = cut.pos;
        if (next >= fileSize) return PlanEnd::TooManySegments;
        if (first) plan.firstEntries = cut.chunks;
        else indexBytes += standardIndexBytes(cut);
        at = next;
        if (ops.stopRequested()) return PlanEnd::Stopped;
    }
}

}  // namespace tolvane::rebuild
