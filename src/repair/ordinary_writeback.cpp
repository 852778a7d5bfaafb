#include "repair/ordinary_writeback.h"

#include "avi/endian.h"
#include "avi/fourcc.h"
#include "avi/layout.h"
#include "repair/temp_index.h"

namespace tolvane::repair {

namespace {

// Where the RIFF chunk should end: behind the new index, and behind the
// "JUNK" chunk that follows it if there is one (over the rest of a longer
// old index, or a writer's padding). Whatever lies further on (damaged data,
// a zero-filled tail) is then outside the file as readers see it, and a
// reader that trusts the RIFF size finds the length of what survived.
std::uint64_t riffEnd(avi::File& view, std::uint64_t indexEnd) {
    std::uint8_t head[8];
    if (!view.seek(indexEnd) || view.read(head, 8) != 8 || view.eof() || !avi::FourCC(head).is("JUNK"))
        return indexEnd;
    const std::uint32_t size = avi::getU32(head + 4);
    const std::uint64_t end = indexEnd + 8 + std::uint64_t{size};
    if (end > view.size()) return indexEnd;
    // Its pad byte, where the file still holds it.
    return end + (size & 1) <= view.size() ? end + (size & 1) : end;
}

}  // namespace

std::uint32_t legacyOffsetShift(std::optional<std::uint64_t> base, std::uint64_t movieBase,
                                std::uint64_t indexEnd) {
    if (!base || *base >= movieBase || indexEnd - *base > avi::kMax32) return 0;
    return static_cast<std::uint32_t>(movieBase - *base);
}

bool planOrdinaryWriteBack(const OrdinaryWriteInput& in, avi::File& avi, avi::File* temp, WritePlan& plan) {
    const std::uint64_t indexAt = in.movieBase + in.cursor;
    if (!planLegacyIndex(plan, indexAt, temp, 0, in.entryCount, in.offsetShift)) return false;
    // A shorter index over a longer old one: readers that walk the file
    // chunk by chunk would take the old entries behind it ("01wb", then the
    // flags as a size) for data. Make the rest of the old index one "JUNK"
    // chunk (its pad byte the old index's last byte), which they step over;
    // nothing beyond it is touched.
    const std::uint64_t indexEnd = indexAt + 8 + avi::IndexEntry::kSize * std::uint64_t{in.entryCount};
    const std::uint64_t oldEnd = std::min(in.oldIndexEnd, avi.size());
    if (oldEnd >= indexEnd + 8) planJunkHeader(plan, indexEnd, oldEnd);

    planTotalFrames(plan, in.frames);
    // The movie list ends exactly where the new index begins.
    const std::uint64_t sizePosition = in.movieBase - 4;
    plan.putU32(sizePosition, static_cast<std::uint32_t>(in.cursor));

    PlannedView view(avi, plan);
    const std::uint64_t end = riffEnd(view, indexEnd);
    if (end - 8 <= avi::kMax32) plan.putU32(4, static_cast<std::uint32_t>(end - 8));
    // A header written as AVI 2.0 whose super indexes were never used, or
    // have no room: "dmlh" still counts the whole file's frames.
    if (!planDmlhFrames(view, plan, sizePosition - 4, in.frames)) return false;
    return planStreamLengths(view, plan, in.totals, sizePosition - 4, indexEnd) && !view.failed();
}

}  // namespace tolvane::repair
