#include "repair/undo.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <variant>

#include "avi/endian.h"
#include "avi/layout.h"
#include "repair/checksums.h"

namespace tolvane::repair {

namespace {

constexpr char kMagic[8] = {'T', 'O', 'L', 'V', 'U', 'N', 'D', 'O'};
constexpr std::uint32_t kVersion = 1;
// A saved range is cut into pieces of at most this many bytes, one record
// each: every record is checked on its own, and none needs much memory.
constexpr std::uint64_t kMaxPiece = 1 << 20;
// Record framing: a chunk header (a four-character type, the payload's
// length), the payload, and a CRC-32 over type, length and payload.
constexpr std::size_t kRecordHead = avi::kChunkHeaderSize;
constexpr std::size_t kRecordTail = 4;
constexpr std::size_t kHeadPayload = 32;   // version, flags, original size, final size, pieces, reserved
constexpr std::size_t kSaveFixed = 12;     // offset, length
constexpr std::size_t kReadyPayload = 32;  // SHA-256 of the original bytes
constexpr std::size_t kDonePayload = 40;   // final size, SHA-256 of the written regions
// Reads of the file go through blocks of this many bytes.
constexpr std::size_t kBlock = 64 * 1024;

std::vector<std::uint8_t> record(const char (&type)[5], const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> r(kRecordHead + payload.size() + kRecordTail);
    avi::putChunkHeader(r.data(), type, static_cast<std::uint32_t>(payload.size()));
    if (!payload.empty()) std::memcpy(r.data() + kRecordHead, payload.data(), payload.size());
    avi::putU32(r.data() + kRecordHead + payload.size(), crc32(r.data(), kRecordHead + payload.size()));
    return r;
}

// Reads exactly n bytes of `file` at `pos`.
bool readAt(avi::File& file, std::uint64_t pos, std::uint8_t* out, std::size_t n) {
    if (n == 0) return true;
    if (!file.seek(pos)) return false;
    return file.read(out, n) == n && !file.failed();
}

// Adds the file's bytes [from, to) to a hash.
bool hashRange(avi::File& file, std::uint64_t from, std::uint64_t to, Sha256& sha) {
    std::vector<std::uint8_t> buf(kBlock);
    for (std::uint64_t at = from; at < to;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, to - at));
        if (!readAt(file, at, buf.data(), n)) return false;
        sha.add(buf.data(), n);
        at += n;
    }
    return true;
}

// The ranges to save: what the changes overwrite inside the file's
// original size, joined where they touch, in file order, cut into pieces.
std::vector<ByteRange> piecesOf(const std::vector<Change>& changes, std::uint64_t originalSize) {
    std::vector<ByteRange> ranges;
    for (const Change& c : changes) {
        const std::uint64_t end = std::min(c.range.pos + c.range.size, originalSize);
        if (c.range.pos < end) ranges.push_back({c.range.pos, end - c.range.pos});
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.pos < b.pos; });
    std::vector<ByteRange> joined;
    for (const ByteRange& r : ranges) {
        if (!joined.empty() && r.pos <= joined.back().pos + joined.back().size) {
            joined.back().size =
                std::max(joined.back().pos + joined.back().size, r.pos + r.size) - joined.back().pos;
        } else {
            joined.push_back(r);
        }
    }
    std::vector<ByteRange> pieces;
    for (const ByteRange& r : joined)
        for (std::uint64_t at = r.pos; at < r.pos + r.size; at += kMaxPiece)
            pieces.push_back({at, std::min(kMaxPiece, r.pos + r.size - at)});
    return pieces;
}

// ---------------------------------------------------------------------------
// Reading an undo file.

struct Piece {
    std::uint64_t pos = 0;
    std::size_t size = 0;
    const std::uint8_t* original = nullptr;
    const std::uint8_t* repaired = nullptr;
};

struct Parsed {
    std::uint64_t originalSize = 0;
    std::uint64_t finalSize = 0;
    std::vector<Piece> pieces;
    bool done = false;
    Sha256::Digest writtenHash{};
};

struct ParseError {
    UndoReason reason;
    std::string detail;
};

std::string typeName(const std::uint8_t* p) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : '?';
    return s;
}

// The start of an end record, cut off before its end: what a repair that
// died while writing it leaves behind (its type so far, and its length
// once that is there).
bool endRecordCutOff(const std::uint8_t* r, std::size_t n) {
    std::uint8_t full[kRecordHead];
    avi::putChunkHeader(full, "DONE", kDonePayload);
    return n < kRecordHead + kDonePayload + kRecordTail &&
           std::memcmp(r, full, std::min(n, kRecordHead)) == 0;
}

// Checks the whole undo file before anything is restored: the framing and
// checksum of every record, their order, and that the ranges make sense.
// `data` must outlive the result (the pieces point into it).
std::variant<Parsed, ParseError> parse(const std::vector<std::uint8_t>& data) {
    auto refuse = [](UndoReason reason, std::string detail) { return ParseError{reason, std::move(detail)}; };
    if (data.size() < sizeof kMagic || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0)
        return refuse(UndoReason::UndoNotUndo, "it does not start with \"TOLVUNDO\": not an undo file");
    Parsed p;
    std::uint64_t at = sizeof kMagic;
    std::uint32_t expectedPieces = 0;
    bool ready = false;
    Sha256 originals;
    for (unsigned n = 1;; ++n) {
        if (at == data.size()) break;
        const std::string where = "record " + std::to_string(n) + " at byte " + std::to_string(at);
        const std::uint8_t* r = data.data() + at;
        if (ready && !p.done && endRecordCutOff(r, data.size() - at)) {
            // A repair that died while it wrote its end record: as if it
            // had not begun it.
            break;
        }
        if (data.size() - at < kRecordHead)
            return refuse(UndoReason::UndoTruncated, "it ends inside " + where);
        const std::string type = typeName(r);
        const std::uint64_t len = avi::getU32(r + 4);
        if (data.size() - at - kRecordHead < len + kRecordTail)
            return refuse(UndoReason::UndoTruncated, "it ends inside " + where + " (" + type + ")");
        if (crc32(r, kRecordHead + len) != avi::getU32(r + kRecordHead + len))
            return refuse(UndoReason::UndoCorrupt, where + " (" + type + ") fails its checksum");
        const std::uint8_t* b = r + kRecordHead;
        auto bad = [&](const std::string& why) {
            return refuse(UndoReason::UndoCorrupt, where + " (" + type + "): " + why);
        };
        if (n == 1) {
            if (type != "HEAD" || len < 4) return bad("the first record must be HEAD");
            if (avi::getU32(b) != kVersion)
                return refuse(UndoReason::UndoNewer, "it is of version " + std::to_string(avi::getU32(b)) +
                                                         "; this program reads version 1");
            if (len != kHeadPayload) return bad("wrong length");
            p.originalSize = avi::getU64(b + 8);
            p.finalSize = avi::getU64(b + 16);
            expectedPieces = avi::getU32(b + 24);
            if (p.finalSize < p.originalSize) return bad("the final size is less than the original size");
        } else if (type == "SAVE") {
            if (ready || p.pieces.size() >= expectedPieces) return bad("one SAVE record too many");
            if (len < kSaveFixed) return bad("wrong length");
            Piece piece;
            piece.pos = avi::getU64(b);
            const std::uint64_t size = avi::getU32(b + 8);
            if (size == 0 || size > kMaxPiece || len != kSaveFixed + 2 * size) return bad("wrong length");
            if (piece.pos > p.originalSize || size > p.originalSize - piece.pos)
                return bad("a range beyond the original end of the file");
            if (!p.pieces.empty() && piece.pos < p.pieces.back().pos + p.pieces.back().size)
                return bad("ranges out of order or overlapping");
            piece.size = static_cast<std::size_t>(size);
            piece.original = b + kSaveFixed;
            piece.repaired = b + kSaveFixed + size;
            originals.add(piece.original, piece.size);
            p.pieces.push_back(piece);
        } else if (type == "REDY") {
            if (ready || p.pieces.size() != expectedPieces) return bad("SAVE records missing");
            if (len != kReadyPayload) return bad("wrong length");
            if (const Sha256::Digest d = originals.finish(); std::memcmp(d.data(), b, d.size()) != 0)
                return bad("the saved bytes do not match their hash");
            ready = true;
        } else if (type == "DONE") {
            if (!ready || p.done) return bad("out of place");
            if (len != kDonePayload) return bad("wrong length");
            if (avi::getU64(b) != p.finalSize) return bad("the final size differs from the one planned");
            std::memcpy(p.writtenHash.data(), b + 8, p.writtenHash.size());
            p.done = true;
        } else {
            return bad("unknown record");
        }
        at += kRecordHead + len + kRecordTail;
    }
    if (!ready)
        return refuse(UndoReason::UndoTruncated,
                      "it ends before its REDY record: the repair that wrote it stopped before it changed "
                      "the file, or the undo file was cut short");
    return p;
}

UndoReport refused(UndoReason reason, std::string detail = {}) {
    UndoReport r;
    r.result = UndoResult::Refused;
    r.reason = reason;
    r.detail = std::move(detail);
    return r;
}

}  // namespace

std::filesystem::path undoPathFor(const std::filesystem::path& file,
                                  const std::optional<std::filesystem::path>& dir) {
    std::filesystem::path name = file.filename();
    name += ".tolvane-undo";
    return dir ? *dir / name : file.parent_path() / name;
}

// ---------------------------------------------------------------------------
// Writing.

UndoRecorder::~UndoRecorder() {
    if (file_) file_->close();
}

bool UndoRecorder::append(const std::vector<std::uint8_t>& bytes) {
    return file_->write(bytes.data(), bytes.size());
}

UndoRecorder::Error UndoRecorder::saveBefore(const WritePlan& plan, const std::vector<Change>& changes,
                                             avi::File& movie) {
    originalSize_ = movie.size();
    finalSize_ = originalSize_;
    for (const Change& c : changes) finalSize_ = std::max(finalSize_, c.range.pos + c.range.size);
    saved_ = piecesOf(changes, originalSize_);

    avi::CreateError why = avi::CreateError::None;
    file_ = fs_.createNew(path_, &why);
    if (!file_) return why == avi::CreateError::Exists ? Error::Exists : Error::Unwritable;
    auto fail = [&](Error error) {
        file_->close();
        file_.reset();
        fs_.remove(path_);
        fs_.syncDirectoryOf(path_);
        return error;
    };

    std::vector<std::uint8_t> head(kHeadPayload, 0);
    avi::putU32(head.data(), kVersion);
    avi::putU64(head.data() + 8, originalSize_);
    avi::putU64(head.data() + 16, finalSize_);
    avi::putU32(head.data() + 24, static_cast<std::uint32_t>(saved_.size()));
    if (!file_->write(kMagic, sizeof kMagic) || !append(record("HEAD", head))) return fail(Error::Unwritable);

    Sha256 originals;
    std::vector<std::uint8_t> payload;
    for (const ByteRange& piece : saved_) {
        const auto n = static_cast<std::size_t>(piece.size);
        payload.assign(kSaveFixed + 2 * n, 0);
        avi::putU64(payload.data(), piece.pos);
        avi::putU32(payload.data() + 8, static_cast<std::uint32_t>(n));
        std::uint8_t* original = payload.data() + kSaveFixed;
        std::uint8_t* repaired = original + n;
        if (!readAt(movie, piece.pos, original, n)) return fail(Error::ReadFailed);
        std::memcpy(repaired, original, n);
        if (!plan.overlay(piece.pos, repaired, n)) return fail(Error::ReadFailed);
        originals.add(original, n);
        if (!append(record("SAVE", payload))) return fail(Error::Unwritable);
    }
    const Sha256::Digest digest = originals.finish();
    if (!append(record("REDY", std::vector<std::uint8_t>(digest.begin(), digest.end()))))
        return fail(Error::Unwritable);
    // On the disk, and its name in its directory, before the file changes.
    if (!file_->sync() || !fs_.syncDirectoryOf(path_)) return fail(Error::Unwritable);
    return Error::None;
}

bool UndoRecorder::recordEnd(avi::File& movie) {
    if (!file_) return false;
    Sha256 written;
    std::vector<std::uint8_t> buf;
    for (const ByteRange& piece : saved_) {
        buf.resize(static_cast<std::size_t>(piece.size));
        if (!readAt(movie, piece.pos, buf.data(), buf.size())) return false;
        written.add(buf.data(), buf.size());
    }
    if (!hashRange(movie, originalSize_, finalSize_, written)) return false;
    std::vector<std::uint8_t> done(kDonePayload);
    avi::putU64(done.data(), finalSize_);
    const Sha256::Digest digest = written.finish();
    std::memcpy(done.data() + 8, digest.data(), digest.size());
    const bool ok = append(record("DONE", done)) && file_->sync();
    return file_->close() && ok;
}

void UndoRecorder::discard() {
    if (file_) file_->close();
    file_.reset();
    fs_.remove(path_);
    fs_.syncDirectoryOf(path_);
}

// ---------------------------------------------------------------------------
// Undoing.

namespace {

// Reads the whole undo file into `data`; the refusal where it cannot be.
std::optional<UndoReport> readUndoFile(avi::FileSystem& fs, const std::filesystem::path& undoFile,
                                       std::vector<std::uint8_t>& data) {
    avi::OpenError why = avi::OpenError::None;
    auto in = fs.openOwn(undoFile, &why);
    if (!in) {
        switch (why) {
            case avi::OpenError::NotFound:
                return refused(UndoReason::NoUndoFile);
            case avi::OpenError::NotOwn:
                return refused(UndoReason::UndoNotOwn);
            default:
                return refused(UndoReason::UndoUnreadable);
        }
    }
    try {
        data.resize(static_cast<std::size_t>(in->size()));
    } catch (const std::bad_alloc&) {
        return refused(UndoReason::UndoUnreadable, "too large to read into memory");
    } catch (const std::length_error&) {
        return refused(UndoReason::UndoUnreadable, "too large to read into memory");
    }
    if (!readAt(*in, 0, data.data(), data.size())) return refused(UndoReason::UndoUnreadable);
    in->close();
    return std::nullopt;
}

// Why an undo stops once the file is open: a refusal (the file changed), or
// a failure (a read or write), with the detail for the user.
struct Stop {
    bool failed = false;
    UndoReason reason = UndoReason::None;
    std::string detail;
};

Stop changedFile(std::string detail) { return {false, UndoReason::FileChanged, std::move(detail)}; }

// What the check found of the file: its size, and which saved ranges hold
// the original bytes already.
struct FileState {
    std::uint64_t size = 0;
    bool grown = false;  // longer than the original: the repair's appended bytes are there
    std::vector<bool> isOriginal;
};

// Is the file as the repair left it, or part way between that and the
// original (a repair or an undo that was cut short)? Undo cuts off what the
// repair appended before it puts anything back, so a file still longer than
// the original has all of the repair's bytes in place.
std::optional<Stop> checkFile(avi::File& movie, const Parsed& p, FileState& state) {
    const std::uint64_t size = movie.size();
    state.size = size;
    state.grown = size > p.originalSize;
    if (state.grown && (size > p.finalSize || (p.done && size != p.finalSize)))
        return changedFile("its size is " + std::to_string(size) + " bytes, the repair left " +
                           std::to_string(p.finalSize) + (p.done ? "" : " at most"));
    if (size < p.originalSize)
        return changedFile("its size is " + std::to_string(size) + " bytes, less than the original " +
                           std::to_string(p.originalSize));
    state.isOriginal.assign(p.pieces.size(), false);
    bool allRepaired = true;
    std::vector<std::uint8_t> buf;
    for (std::size_t i = 0; i < p.pieces.size(); ++i) {
        const Piece& piece = p.pieces[i];
        buf.resize(piece.size);
        if (!readAt(movie, piece.pos, buf.data(), piece.size)) return Stop{true, UndoReason::ReadFailed, {}};
        bool original = true, repaired = true;
        for (std::size_t k = 0; k < piece.size; ++k) {
            const bool o = buf[k] == piece.original[k], r = buf[k] == piece.repaired[k];
            if (!o && !r)
                return changedFile("the byte at offset " + std::to_string(piece.pos + k) +
                                   " is neither the original nor the repair's");
            original = original && o;
            repaired = repaired && r;
        }
        state.isOriginal[i] = original;
        allRepaired = allRepaired && repaired;
    }
    if (p.done && state.grown && !allRepaired)
        return changedFile("its written regions are not as the repair left them");
    if (p.done && size == p.finalSize && allRepaired) {
        // Exactly as the repair left it, appended bytes included.
        Sha256 written;
        for (const Piece& piece : p.pieces) written.add(piece.repaired, piece.size);
        if (!hashRange(movie, p.originalSize, p.finalSize, written))
            return Stop{true, UndoReason::ReadFailed, {}};
        if (written.finish() != p.writtenHash)
            return changedFile("its written regions do not match the hash the repair recorded");
    }
    return std::nullopt;
}

// Puts the file back: first cuts off what the repair appended, then writes
// the saved bytes where they differ, then everything to the disk, and reads
// it back (the undo file is the only copy of these bytes). Changes the file.
std::optional<UndoReason> putBack(avi::File& movie, const Parsed& p, const FileState& state,
                                  UndoReport& report) {
    if (state.grown) {
        if (!movie.truncate(p.originalSize)) return UndoReason::WriteFailed;
        report.removedBytes = state.size - p.originalSize;
    }
    for (std::size_t i = 0; i < p.pieces.size(); ++i) {
        if (state.isOriginal[i]) continue;
        const Piece& piece = p.pieces[i];
        if (!movie.seek(piece.pos) || !movie.write(piece.original, piece.size))
            return UndoReason::WriteFailed;
        report.restoredBytes += piece.size;
    }
    if ((state.grown || report.restoredBytes > 0) && !movie.sync()) return UndoReason::WriteFailed;
    std::vector<std::uint8_t> buf;
    for (const Piece& piece : p.pieces) {
        buf.resize(piece.size);
        if (!readAt(movie, piece.pos, buf.data(), piece.size)) return UndoReason::ReadFailed;
        if (std::memcmp(buf.data(), piece.original, piece.size) != 0) return UndoReason::WriteFailed;
    }
    if (movie.size() != p.originalSize) return UndoReason::WriteFailed;
    return std::nullopt;
}

}  // namespace

UndoReport undo(avi::FileSystem& fs, const std::filesystem::path& file,
                const std::filesystem::path& undoFile) {
    std::vector<std::uint8_t> data;
    if (auto refusal = readUndoFile(fs, undoFile, data)) return *refusal;
    auto parsed = parse(data);
    if (auto* e = std::get_if<ParseError>(&parsed)) return refused(e->reason, e->detail);
    const Parsed& p = std::get<Parsed>(parsed);

    avi::OpenError why = avi::OpenError::None;
    auto movie = fs.open(file, avi::OpenMode::ReadWrite, &why);
    if (!movie) {
        if (why == avi::OpenError::NotFound) return refused(UndoReason::NotFound);
        if (why == avi::OpenError::NoPermission && fs.open(file, avi::OpenMode::Read))
            return refused(UndoReason::WriteProtected);
        return refused(UndoReason::CannotOpen);
    }
    UndoReport report;
    report.repairFinished = p.done;
    auto failed = [&](UndoReason reason) {
        movie->close();
        report.result = UndoResult::Failed;
        report.reason = reason;
        return report;
    };

    FileState state;
    if (const auto stop = checkFile(*movie, p, state)) {
        if (stop->failed) return failed(stop->reason);
        movie->close();
        return refused(stop->reason, stop->detail);
    }
    if (const auto failure = putBack(*movie, p, state, report)) return failed(*failure);
    report.fileSize = movie->size();
    if (!movie->close()) return failed(UndoReason::WriteFailed);
    if (!fs.remove(undoFile)) report.detail = "the undo file could not be removed";
    fs.syncDirectoryOf(undoFile);
    report.result = UndoResult::Restored;
    return report;
}

}  // namespace tolvane::repair
