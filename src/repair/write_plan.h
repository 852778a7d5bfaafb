// The write-back as a plan of edits: each is a place in the file and the
// bytes it should hold there. The plan is made in full before anything is
// written, then compared with what the file holds, and only the bytes that
// differ are written. A repair of a file that is already right therefore
// writes nothing at all (its modification time stays too), and a file that
// is wrong in one field gets that field and nothing else.
//
// Small edits (sizes, headers, frame counts) hold their bytes. An index can
// be tens of megabytes: its bytes are made on demand from the temporary
// index, a batch at a time, once for the comparison and once more for the
// ranges that are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "avi/file.h"

namespace tolvane::repair {

struct ByteRange {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
    bool operator==(const ByteRange&) const = default;
};

// Bytes of an edit made on demand.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills `out` with the bytes [offset, offset + n) of the edit; false if
    // they could not be made (a read failed). Reading on from where the last
    // read ended is cheap; reading elsewhere may start over.
    virtual bool read(std::uint64_t offset, std::uint8_t* out, std::size_t n) = 0;
};

class WritePlan {
public:
    struct Edit {
        std::uint64_t pos = 0;
        std::uint64_t size = 0;
        std::vector<std::uint8_t> bytes;     // the bytes, unless made by `source`
        std::shared_ptr<ByteSource> source;  // shared: a plan can be copied
    };

    // Puts `n` bytes at `pos`. Where they overlap bytes put earlier they
    // win, as a later write would.
    void put(std::uint64_t pos, const std::uint8_t* bytes, std::size_t n);
    void putU32(std::uint64_t pos, std::uint32_t value);
    // `size` bytes at `pos`, made by `source`. The caller sees to it that
    // they overlap no other edit.
    void stream(std::uint64_t pos, std::uint64_t size, std::shared_ptr<ByteSource> source);
    // `size` zeros at `pos` (the unused rest of a reserved space), however
    // many; the same rule as stream().
    void zeros(std::uint64_t pos, std::uint64_t size);

    // In the order they were planned: the order in which they are written.
    const std::vector<Edit>& edits() const { return edits_; }
    // Where the last edit ends (0 for an empty plan).
    std::uint64_t end() const;
    // Lays the planned bytes of [pos, pos + n) over `buf`, which holds what
    // the file has there. False if a source failed.
    bool overlay(std::uint64_t pos, std::uint8_t* buf, std::size_t n) const;

private:
    std::vector<Edit> edits_;
};

// A change the plan makes: a range inside one edit whose planned bytes
// differ from the file's (bytes beyond the end of the file always differ).
struct Change {
    std::size_t edit = 0;
    ByteRange range;
};

// Compares each edit with the file's bytes: the ranges to write, in the
// plan's order; empty when the file already holds every planned byte.
// Nothing if a read of the file or a source failed. `between` (if given)
// runs after each block compared, so that a front end stays live while an
// index of many megabytes is gone through.
std::optional<std::vector<Change>> differences(const WritePlan& plan, avi::File& file,
                                               const std::function<void()>& between = {});

// Writes the planned bytes of each change, `between` after each block.
// Changes the file.
bool applyChanges(const WritePlan& plan, const std::vector<Change>& changes, avi::File& file,
                  const std::function<void()>& between = {});

// The file as the plan would leave it, to be read while the plan is made
// (a walk over headers that the plan moves or that lie behind a new index).
// Read-only.
class PlannedView final : public avi::File {
public:
    PlannedView(avi::File& file, const WritePlan& plan) : file_(file), plan_(plan) {}

    bool seek(std::uint64_t pos) override;
    bool seekRelative(std::int64_t delta) override;
    std::size_t read(void* dst, std::size_t n) override;
    bool eof() const override { return eof_; }
    bool write(const void*, std::size_t) override { return false; }
    std::uint64_t tell() const override { return pos_; }
    std::uint64_t size() const override;
    bool sync() override { return false; }
    bool truncate(std::uint64_t) override { return false; }
    bool failed() const override { return failed_ || file_.failed(); }
    bool close() override { return true; }
    std::optional<avi::FileStatus> status() const override { return file_.status(); }

private:
    avi::File& file_;
    const WritePlan& plan_;
    std::uint64_t pos_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

}  // namespace tolvane::repair
