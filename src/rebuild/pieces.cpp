/*
 * Shows a list of pieces as one read-only file, and writes the same list into a real file. The add
 * methods skip empty pieces and keep a running total, so each stored piece has a positive size and
 * size() is their sum. PiecedFile works out each piece's start offset once, when it is made; a
 * read finds the piece that holds the position by binary search, then fills from the piece's
 * bytes, from zeros, or from the source at the piece's offset. writePieces walks the same list in
 * order, placing each piece at its running offset.
 */
#include "rebuild/pieces.h"

#include <algorithm>
#include <cstring>

namespace tolvane::rebuild {

namespace {

// Copies and writes between stop checks: under a second each on any disk.
constexpr std::uint64_t kCopyStep = std::uint64_t{64} << 20;

// Writing and truncating always fail and set the failed flag; sync does nothing and reports
// success.
class PiecedFile final : public avi::File {
public:
    PiecedFile(std::shared_ptr<const Pieces> pieces, std::unique_ptr<avi::File> owned, avi::File& source)
        : pieces_(std::move(pieces)), owned_(std::move(owned)), source_(&source) {
        // starts_[i] is piece i's offset in the new file: for pieces of 10 and 20 bytes, 0 and 10.
        std::uint64_t at = 0;
        for (const Piece& p : pieces_->list()) {
            starts_.push_back(at);
            at += p.size;
        }
    }
    bool seek(std::uint64_t pos) override {
        // Any position is accepted, even past the end; a read there returns 0 and sets eof.
        pos_ = pos;
        eof_ = false;
        return true;
    }
    bool seekRelative(std::int64_t delta) override {
        // A backward move past the start fails, marks the file failed and leaves the position as
        // it was.
        if (delta < 0 && static_cast<std::uint64_t>(-delta) > pos_) return failed_ = true, false;
        return seek(pos_ + static_cast<std::uint64_t>(delta));
    }
    std::size_t read(void* dst, std::size_t n) override {
        auto* out = static_cast<std::uint8_t*>(dst);
        std::size_t got = 0;
        const auto& list = pieces_->list();
        // The piece that holds pos_: the last that starts at or before it.
        auto it = std::upper_bound(starts_.begin(), starts_.end(), pos_);
        // upper_bound finds the first start above pos_, and the piece before it holds pos_: with
        // starts 0 and 10 and pos_ 12, it lands past the end, so i is 1 and into is 2.
        std::size_t i = it == starts_.begin() ? 0 : static_cast<std::size_t>(it - starts_.begin()) - 1;
        while (got < n && pos_ < pieces_->size() && i < list.size()) {
            const Piece& p = list[i];
            const std::uint64_t into = pos_ - starts_[i];
            if (into >= p.size) {
                ++i;
                continue;
            }
            // The step is bounded by both what is still wanted and what is left of the piece, so a
            // read that crosses pieces goes on in the next one at its offset 0.
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n - got, p.size - into));
            switch (p.kind) {
                case Piece::Kind::Bytes:
                    std::memcpy(out + got, p.bytes.data() + into, step);
                    break;
                case Piece::Kind::Zeros:
                    std::memset(out + got, 0, step);
                    break;
                case Piece::Kind::Source:
                    // A failed seek or a short read of the source ends the read at eof; failed is
                    // set only if the source itself reports failure.
                    if (!source_->seek(p.from + into) || source_->read(out + got, step) != step) {
                        if (source_->failed()) failed_ = true;
                        eof_ = true;
                        pos_ += got;
                        return got;
                    }
                    break;
            }
            got += step;
            pos_ += step;
            ++i;
        }
        if (got < n) eof_ = true;
        return got;
    }
    bool eof() const override { return eof_; }
    bool write(const void*, std::size_t) override { return failed_ = true, false; }
    std::uint64_t tell() const override { return pos_; }
    std::uint64_t size() const override { return pieces_->size(); }
    bool sync() override { return true; }
    bool truncate(std::uint64_t) override { return failed_ = true, false; }
    bool failed() const override { return failed_; }
    // Only an owned source is closed; a borrowed one is left to its owner.
    bool close() override { return owned_ ? owned_->close() : true; }
    std::optional<avi::FileStatus> status() const override { return source_->status(); }

private:
    std::shared_ptr<const Pieces> pieces_;
    std::unique_ptr<avi::File> owned_;
    avi::File* source_;
    std::vector<std::uint64_t> starts_;
    std::uint64_t pos_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

}  // namespace

void Pieces::addBytes(std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) return;
    Piece p;
    p.kind = Piece::Kind::Bytes;
    p.size = bytes.size();
    p.bytes = std::move(bytes);
    size_ += p.size;
    pieces_.push_back(std::move(p));
}

void Pieces::addSource(std::uint64_t from, std::uint64_t size) {
    if (size == 0) return;
    Piece p;
    p.kind = Piece::Kind::Source;
    p.from = from;
    p.size = size;
    size_ += size;
    pieces_.push_back(std::move(p));
}

void Pieces::addZeros(std::uint64_t size) {
    if (size == 0) return;
    Piece p;
    p.kind = Piece::Kind::Zeros;
    p.size = size;
    size_ += size;
    pieces_.push_back(std::move(p));
}

std::unique_ptr<avi::File> openPieces(std::shared_ptr<const Pieces> pieces, std::unique_ptr<avi::File> source) {
    // The reference is taken before the move, so the view both owns the source and keeps a pointer
    // to it.
    avi::File& file = *source;
    return std::make_unique<PiecedFile>(std::move(pieces), std::move(source), file);
}

std::unique_ptr<avi::File> viewPieces(std::shared_ptr<const Pieces> pieces, avi::File& source) {
    return std::make_unique<PiecedFile>(std::move(pieces), nullptr, source);
}

WriteEnd writePieces(const Pieces& pieces, avi::File& source, avi::File& out, const std::function<bool()>& goOn) {
    std::uint64_t at = 0;
    std::vector<std::uint8_t> zeros;
    for (const Piece& p : pieces.list()) {
        switch (p.kind) {
            case Piece::Kind::Bytes:
                if (!out.seek(at) || !out.write(p.bytes.data(), p.bytes.size())) return WriteEnd::WriteFailed;
                break;
            case Piece::Kind::Zeros:
                // A zero buffer of at most 1 MiB, reused: 3.5 MiB of zeros go out as three 1 MiB
                // writes and one of 0.5 MiB.
                zeros.assign(static_cast<std::size_t>(std::min<std::uint64_t>(p.size, 1u << 20)), 0);
                if (!out.seek(at)) return WriteEnd::WriteFailed;
                for (std::uint64_t done = 0; done < p.size;) {
                    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), p.size - done));
                    if (!out.write(zeros.data(), n)) return WriteEnd::WriteFailed;
                    done += n;
                }
                break;
            case Piece::Kind::Source:
                for (std::uint64_t done = 0; done < p.size;) {
                    const std::uint64_t n = std::min(kCopyStep, p.size - done);
                    // When the copy fails, the output's own failure flag decides whether the write
                    // or the read is blamed.
                    if (!out.copyRange(source, p.from + done, n, at + done))
                        return out.failed() ? WriteEnd::WriteFailed : WriteEnd::ReadFailed;
                    done += n;
                    // goOn is asked only after each source step, so a stop falls between steps and
                    // leaves what was written so far in out.
                    if (!goOn()) return WriteEnd::Stopped;
                }
                break;
        }
        at += p.size;
    }
    return WriteEnd::Written;
}

}  // namespace tolvane::rebuild
