#include "repair/write_plan.h"

#include <algorithm>
#include <cstring>

#include "avi/endian.h"

namespace tolvane::repair {

namespace {

// The comparison and the writes go through buffers of this many bytes.
constexpr std::size_t kBlock = 64 * 1024;
// Differing bytes this close together are one change: writing a few equal
// bytes between them costs less than another write.
constexpr std::uint64_t kJoinGap = 16;

bool intersect(std::uint64_t aPos, std::uint64_t aSize, std::uint64_t bPos, std::uint64_t bSize,
               std::uint64_t& from, std::uint64_t& to) {
    from = std::max(aPos, bPos);
    to = std::min(aPos + aSize, bPos + bSize);
    return from < to;
}

class Zeros final : public ByteSource {
public:
    bool read(std::uint64_t, std::uint8_t* out, std::size_t n) override {
        std::memset(out, 0, n);
        return true;
    }
};

// The planned bytes [offset, offset + n) of one edit.
bool editBytes(const WritePlan::Edit& e, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    if (!e.source) {
        std::memcpy(out, e.bytes.data() + offset, n);
        return true;
    }
    return e.source->read(offset, out, n);
}

// Reads up to `n` bytes of the file at `pos`; what lies beyond its end is
// not there (the count says how much is). Nothing on a read error.
std::optional<std::size_t> readFile(avi::File& file, std::uint64_t pos, std::uint8_t* out, std::size_t n) {
    const std::uint64_t size = file.size();
    if (pos >= size) return 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, size - pos));
    if (!file.seek(pos)) return std::nullopt;
    const std::size_t got = file.read(out, want);
    if (file.failed() || got != want) return std::nullopt;
    return got;
}

}  // namespace

void WritePlan::put(std::uint64_t pos, const std::uint8_t* bytes, std::size_t n) {
    if (n == 0) return;
    Edit merged{pos, n, std::vector<std::uint8_t>(bytes, bytes + n), nullptr};
    // Held edits never overlap one another: one that this one overlaps is
    // merged into it, its own bytes first and these over them. The merged
    // edit takes the place of the first one in the order.
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < edits_.size();) {
        const Edit& old = edits_[i];
        std::uint64_t from = 0, to = 0;
        if (old.source || !intersect(old.pos, old.size, pos, n, from, to)) {
            ++i;
            continue;
        }
        const std::uint64_t start = std::min(old.pos, merged.pos);
        const std::uint64_t end = std::max(old.pos + old.size, merged.pos + merged.size);
        std::vector<std::uint8_t> joined(end - start);
        std::memcpy(joined.data() + (old.pos - start), old.bytes.data(), old.bytes.size());
        std::memcpy(joined.data() + (merged.pos - start), merged.bytes.data(), merged.bytes.size());
        merged = Edit{start, end - start, std::move(joined), nullptr};
        if (!first) {
            first = i;
            ++i;
        } else {
            edits_.erase(edits_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (first) {
        edits_[*first] = std::move(merged);
    } else {
        edits_.push_back(std::move(merged));
    }
}

void WritePlan::putU32(std::uint64_t pos, std::uint32_t value) {
    std::uint8_t raw[4];
    avi::putU32(raw, value);
    put(pos, raw, 4);
}

void WritePlan::stream(std::uint64_t pos, std::uint64_t size, std::shared_ptr<ByteSource> source) {
    if (size == 0) return;
    edits_.push_back(Edit{pos, size, {}, std::move(source)});
}

void WritePlan::zeros(std::uint64_t pos, std::uint64_t size) { stream(pos, size, std::make_shared<Zeros>()); }

std::uint64_t WritePlan::end() const {
    std::uint64_t end = 0;
    for (const Edit& e : edits_) end = std::max(end, e.pos + e.size);
    return end;
}

bool WritePlan::overlay(std::uint64_t pos, std::uint8_t* buf, std::size_t n) const {
    for (const Edit& e : edits_) {
        std::uint64_t from = 0, to = 0;
        if (!intersect(e.pos, e.size, pos, n, from, to)) continue;
        if (!editBytes(e, from - e.pos, buf + (from - pos), static_cast<std::size_t>(to - from)))
            return false;
    }
    return true;
}

std::optional<std::vector<Change>> differences(const WritePlan& plan, avi::File& file,
                                               const std::function<void()>& between) {
    std::vector<Change> changes;
    std::vector<std::uint8_t> planned(kBlock), held(kBlock);
    const auto& edits = plan.edits();
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const WritePlan::Edit& e = edits[i];
        std::optional<ByteRange> run;  // the change being gathered in this edit
        auto differs = [&](std::uint64_t at, std::uint64_t n) {
            if (run && at - (run->pos + run->size) <= kJoinGap) {
                run->size = at + n - run->pos;
                return;
            }
            if (run) changes.push_back({i, *run});
            run = ByteRange{at, n};
        };
        for (std::uint64_t done = 0; done < e.size;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, e.size - done));
            const std::uint64_t at = e.pos + done;
            // Beyond the end of the file everything is written: no need to
            // make the bytes twice.
            if (at >= file.size()) {
                differs(at, e.size - done);
                break;
            }
            if (!editBytes(e, done, planned.data(), n)) return std::nullopt;
            const auto have = readFile(file, at, held.data(), n);
            if (!have) return std::nullopt;
            for (std::size_t k = 0; k < *have;) {
                if (planned[k] == held[k]) {
                    ++k;
                    continue;
                }
                std::size_t j = k + 1;
                while (j < *have && planned[j] != held[j]) ++j;
                differs(at + k, j - k);
                k = j;
            }
            // What the file does not hold yet is written whatever it is.
            if (*have < n) differs(at + *have, n - *have);
            done += n;
            if (between) between();
        }
        if (run) changes.push_back({i, *run});
    }
    return changes;
}

bool applyChanges(const WritePlan& plan, const std::vector<Change>& changes, avi::File& file,
                  const std::function<void()>& between) {
    std::vector<std::uint8_t> buffer;
    for (const Change& c : changes) {
        const WritePlan::Edit& e = plan.edits().at(c.edit);
        if (!file.seek(c.range.pos)) return false;
        const std::uint64_t offset = c.range.pos - e.pos;
        if (!e.source) {
            if (!file.write(e.bytes.data() + offset, static_cast<std::size_t>(c.range.size))) return false;
            if (between) between();
            continue;
        }
        buffer.resize(kBlock);
        for (std::uint64_t done = 0; done < c.range.size;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, c.range.size - done));
            if (!e.source->read(offset + done, buffer.data(), n) || !file.write(buffer.data(), n))
                return false;
            done += n;
            if (between) between();
        }
    }
    return true;
}

bool PlannedView::seek(std::uint64_t pos) {
    pos_ = pos;
    eof_ = false;
    return true;
}

bool PlannedView::seekRelative(std::int64_t delta) {
    if (delta < 0 && 0 - static_cast<std::uint64_t>(delta) > pos_) {
        failed_ = true;
        return false;
    }
    pos_ += static_cast<std::uint64_t>(delta);
    eof_ = false;
    return true;
}

std::uint64_t PlannedView::size() const { return std::max(file_.size(), plan_.end()); }

std::size_t PlannedView::read(void* dst, std::size_t n) {
    const std::uint64_t total = size();
    const auto want = static_cast<std::size_t>(pos_ < total ? std::min<std::uint64_t>(n, total - pos_) : 0);
    auto* out = static_cast<std::uint8_t*>(dst);
    if (want > 0) {
        // The file's bytes, zeros where the plan writes beyond its end, and
        // the planned bytes over both.
        const auto have = readFile(file_, pos_, out, want);
        if (!have) failed_ = true;
        const std::size_t got = have.value_or(0);
        std::memset(out + got, 0, want - got);
        if (!plan_.overlay(pos_, out, want)) failed_ = true;
    }
    pos_ += want;
    if (want < n) eof_ = true;
    return want;
}

}  // namespace tolvane::repair
