#include "rebuild/segment_plan.h"

#include <algorithm>
#include <array>
#include <memory>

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

// A chunk the scanner took, in the damaged file's positions.
struct Taken {
    std::uint64_t pos = 0;  // its header
    std::uint64_t end = 0;  // behind its data and pad byte (beyond the file for a cut-off chunk)
    unsigned stream = repair::kMaxStreams;  // none: an entry beside the streams
};

// Bytes of the standard indexes of one segment: one "ix##" chunk per
// stream with chunks there.
std::uint64_t standardIndexBytes(const std::array<std::uint64_t, repair::kMaxStreams>& counts) {
    std::uint64_t bytes = 0;
    for (std::uint64_t n : counts)
        if (n > 0) bytes += 8 + avi::StandardIndex::dataSize(n);
    return bytes;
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
        std::vector<Taken> taken;
        bool sinkFull = false;
        repair::WriterFlags flags;
        repair::MovieScanner scanner(
            *view, quiet, repair::FileKind::Odml, view->size(), streams, flags,
            [&](const std::uint8_t* data, std::size_t size) {
                for (std::size_t i = 0; i + avi::IndexEntry::kSize <= size; i += avi::IndexEntry::kSize) {
                    const auto e = avi::IndexEntry::decode(data + i);
                    const avi::FourCC id(e.ckid);
                    Taken t;
                    t.pos = at + e.offset - 4;
                    t.end = t.pos + 8 + avi::padded(e.length);
                    if (avi::hasStreamChunkShape(id) && !avi::isPaletteChange(id))
                        t.stream = avi::streamNumber(id);
                    try {
                        taken.push_back(t);
                    } catch (const std::bad_alloc&) {
                        sinkFull = true;
                        return false;
                    }
                }
                return true;
            });
        if (!scanner.ready()) return PlanEnd::OutOfMemory;
        const repair::ScanEnd end =
            scanner.scan({movieBase, 0, head + window, 0, 0, true});
        if (end == repair::ScanEnd::Stopped || ops.stopRequested()) return PlanEnd::Stopped;
        if (end == repair::ScanEnd::ReadFailed || view->failed() || file.failed()) return PlanEnd::ReadFailed;
        if (!scanner.flush()) return sinkFull ? PlanEnd::OutOfMemory : PlanEnd::ReadFailed;

        std::array<std::uint64_t, repair::kMaxStreams> counts{};
        const auto countUpTo = [&](std::size_t n) {
            counts.fill(0);
            for (std::size_t i = 0; i < n; ++i)
                if (taken[i].stream < repair::kMaxStreams) ++counts[taken[i].stream];
        };
        if (toEnd) {
            // The last segment: the file's bytes (a cut-off last chunk kept
            // grows the file to its recorded end), then every segment's
            // standard indexes.
            std::uint64_t lastEnd = fileSize;
            for (const Taken& t : taken) lastEnd = std::max(lastEnd, t.end);
            if (first) {
                // One RIFF chunk after all: the ordinary header, "idx1".
                const std::uint64_t idx1 = 8 + avi::IndexEntry::kSize * std::uint64_t{taken.size()};
                if (ordinaryHeader + (lastEnd - at) + idx1 <= limit) {
                    plan.firstEntries = taken.size();
                    return PlanEnd::Single;
                }
            } else {
                countUpTo(taken.size());
                if (kSegmentHeader + (lastEnd - at) + indexBytes + standardIndexBytes(counts) <= limit)
                    return PlanEnd::Planned;
            }
        }

        // The break: in front of a chunk the scanner took, as late as the
        // limit allows (the first segment keeps room for "idx1", 16 bytes a
        // chunk in front of the break). Best between three good chunks in a
        // row, so that no damaged stretch is split and no chunk found behind
        // damage ends a segment; so long as that leaves the segment at least
        // half full.
        const auto fits = [&](std::size_t i) {
            const std::uint64_t room = first ? 8 + avi::IndexEntry::kSize * std::uint64_t{i} : 0;
            return taken[i].pos > at && taken[i].pos - at + room <= avail;
        };
        std::optional<std::size_t> best, any;
        for (std::size_t i = taken.size(); i-- > 0;) {
            if (!fits(i)) continue;
            if (!any) any = i;
            const bool inRow = i >= 2 && taken[i - 1].end == taken[i].pos && taken[i - 2].end == taken[i - 1].pos;
            if (inRow && taken[i].pos - at >= avail / 2) {
                best = i;
                break;
            }
        }
        std::uint64_t next = 0;
        std::size_t before = 0;
        if (best || any) {
            before = best ? *best : *any;
            next = taken[before].pos;
        } else {
            // No chunk to break in front of (a stretch of damage as long as
            // a segment): the break goes where the limit does, on an even
            // position, after the chunks wholly in front of it.
            std::uint64_t room = first ? 8 + avi::IndexEntry::kSize * std::uint64_t{taken.size()} : 0;
            next = at + ((avail > room ? avail - room : 0) & ~std::uint64_t{1});
            before = 0;
            while (before < taken.size() && taken[before].end <= next) ++before;
            if (next <= at) return PlanEnd::TooManySegments;
        }
        if (next >= fileSize) return PlanEnd::TooManySegments;
        countUpTo(before);
        if (first) plan.firstEntries = before;
        else indexBytes += standardIndexBytes(counts);
        at = next;
        if (ops.stopRequested()) return PlanEnd::Stopped;
    }
}

}  // namespace tolvane::rebuild
