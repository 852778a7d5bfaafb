#include "repair/repair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "avi/endian.h"
#include "avi/fourcc.h"
#include "avi/header_walk.h"
#include "avi/layout.h"
#include "avi/odml.h"
#include "core/paths.h"
#include "core/texts.h"
#include "repair/chunk_search.h"
#include "repair/file_edits.h"
#include "repair/guarded_file.h"
#include "repair/key_frame_fallback.h"
#include "repair/keyframe.h"
#include "repair/legacy_writeback.h"
#include "repair/odml_writeback.h"
#include "repair/segments.h"
#include "repair/streams.h"
#include "repair/temp_index.h"
#include "repair/undo.h"
#include "repair/write_plan.h"
#include "repair/writer_flags.h"

namespace tolvane::repair {

namespace {

using avi::FourCC;

// The resynchronisation reads ahead in blocks of at most this many bytes, one
// buffer allocated per run.
constexpr std::size_t kScanBufferSize = 100000;
// Encoded index entries are written to the temporary file this many bytes at a time.
constexpr std::size_t kPendingFlush = 64 * 1024;
// A cycle that works through a long stretch pumps the window's events again
// after this many bytes: about a millisecond of searching in memory.
constexpr std::size_t kBusyBytesPerPump = 1 << 20;

class Run {
public:
    Run(WindowOps& ops, const Options& options)
        : ops_(ops), options_(options),
          fs_(options.fileSystem ? *options.fileSystem : avi::FileSystem::real()) {}

    Report execute() {
        report_.result = perform();
        // However the run ended: both files closed, the temporary index gone.
        closeFiles();
        temp_.reset();
        // The repair button again for the file the name box names now (the
        // user may have typed another name during the run): a file that is
        // there can be tried again, a name of nothing cannot.
        ops_.enableStop(false);
        const auto named = fs_.statusOf(pathFromUtf8(ops_.fileName()));
        ops_.enableRepair(named && named->regular);
        return report_;
    }

private:
    enum class ScanEnd { Complete, Stopped, ReadFailed };

    Result perform() {
        ops_.clearStop();
        ops_.enableRepair(false);
        ops_.enableStop(true);

        path_ = pathFromUtf8(ops_.fileName());
        avi::OpenError why = avi::OpenError::None;
        avi_ = fs_.open(path_, options_.dryRun ? avi::OpenMode::Read : avi::OpenMode::ReadWrite, &why);
        if (!avi_) return cannotOpen(why);
        // What the file is now; it must still be so when the scan ends and
        // when the first byte is written.
        opened_ = avi_->status();
        fileSize_ = avi_->size();
        report_.fileSize = fileSize_;
        end_ = fileSize_;
        // Offsets in the index and the headers are 32-bit: a file this large
        // is not a valid single-segment AVI and its tail could not be indexed.
        // An AVI 2.0 file of several segments addresses its data with 64-bit
        // positions and may be larger.
        segments_ = findSegments(*avi_, fileSize_);
        const bool following = segments_.size() > 1 || hasFollowingSegment();
        if (fileSize_ > avi::kMax32 && !following)
            return endRun(Result::Refused, Reason::FileTooLarge, texts::kTooLarge);

        if (options_.dryRun) {
            temp_ = TempIndex::inMemory(fs_);
        } else {
            temp_ = std::make_unique<TempIndex>(
                fs_, options_.tempPath,
                options_.privateRoots.empty() ? avi::privateDirectoryRoots() : options_.privateRoots);
            const avi::TempError refused = temp_->create(opened_ ? &*opened_ : nullptr);
            if (refused != avi::TempError::None) return tempRefused(refused);
            logTempMove();
        }

        std::uint8_t form[9] = {};
        if (!avi_->seek(avi::kFormTypeOffset) || avi_->read(form, 8) != 8 ||
            std::strcmp(reinterpret_cast<const char*>(form), "AVI LIST") != 0)
            return endRun(Result::Failed, Reason::FormatError, texts::kFormatError);
        // A file of one segment whose super indexes are in use is repaired
        // as AVI 2.0: they must agree with what survived.
        if (following || usesSuperIndexes(*avi_)) {
            if (avi_->failed()) return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
            if (following && segments_.size() < 2) {
                // A following "RIFF" without a movie list we can find: the
                // new index would go behind the first movie list, over
                // whatever that segment holds.
                return endRun(Result::Refused, Reason::UnreadableSegment, texts::kMultiSegment);
            }
            multi_ = true;
            report_.segments = static_cast<std::uint32_t>(segments_.size());
        }

        ops_.log(texts::kStarting);
        if (multi_) ops_.log(texts::fill(texts::kSegmentsFound, {segments_.size()}));
        buffer_.reset(new (std::nothrow) std::uint8_t[kScanBufferSize]);
        if (!buffer_) return endRun(Result::Failed, Reason::OutOfMemory, texts::kOutOfMemory);

        streams_ = readStreams(*avi_);
        if (!findMovieList()) {
            if (avi_->failed()) return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
            return endRun(Result::Failed, Reason::NoMovieList, texts::kNoMovieList);
        }
        if (multi_) {
            // The first movie list must lie in the first segment.
            if (movieBase_ >= segments_[0].end)
                return endRun(Result::Failed, Reason::NoMovieList, texts::kNoMovieList);
            segments_[0].movieBase = movieBase_;
            segments_[0].movieSize = recordedSize_;
        }
        // Where the writer's own indexes survive, their flags are kept.
        writerFlags_.useLegacyIndex(*avi_, movieBase_, recordedSize_);
        if (multi_) writerFlags_.useStandardIndexes(*avi_);

        std::uint8_t head[8];
        std::memcpy(head, "idx1", 4);
        avi::putU32(head + 4, recordedSize_);
        if (temp_ && !temp_->append(head, 8)) return tempNowhere();
        logTempMove();

        switch (multi_ ? scanSegments() : scan()) {
        case ScanEnd::Stopped:
            return stopped();
        case ScanEnd::ReadFailed:
            return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
        case ScanEnd::Complete:
            break;
        }
        // A recorder still writing, or another program: what the scan read
        // is no longer the file.
        if (changedSinceOpen()) return endRun(Result::Failed, Reason::FileChanged, texts::kFileChanged);
        if (riffBehindOldIndex()) {
            // Something behind the old "idx1" that starts like a segment but
            // is none we can scan (in an AVI 2.0 file the scan would have
            // taken it on): the new indexes would be written over it.
            return endRun(Result::Refused, Reason::UnreadableSegment, texts::kMultiSegment);
        }
        if (avi_->failed()) return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
        flushPending();
        if (tempFailed_) return tempNowhere();

        report_.entries = entries_;
        report_.frames = frames_;
        report_.indexOffset = movieBase_ + cursor_;
        if (multi_) {
            report_.entries = static_cast<std::uint32_t>(std::min<std::uint64_t>(totalEntries_, UINT32_MAX));
            report_.frames = framesBefore_;
            // The new indexes go behind the last segment's last chunk (and
            // in front of the second segment for "idx1", over no data).
            report_.indexOffset = segmentScans_.back().end;
        } else if (movieBase_ + cursor_ + 8 + avi::IndexEntry::kSize * std::uint64_t{entries_} >
                   avi::kMax32) {
            // The new "idx1" would end beyond 4 GiB: a file that its own RIFF
            // size cannot describe, and that this repair would refuse.
            return endRun(Result::Refused, Reason::IndexTooLarge, texts::kIndexesTooLarge);
        }
        // The temporary index is complete: its flags final.
        if (!keyFramesInEveryVideoStream()) {
            if (avi_->failed()) return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
            return endRun(Result::Failed, Reason::WriteFailed, texts::kWriteFailed);
        }

        // A dry run makes the same plan, refusals and all, and writes nothing.
        WritePlan plan;
        switch (multi_ ? planSegments(plan) : planSingleList(plan)) {
            case PlanEnd::Planned:
                break;
            case PlanEnd::Failed:
                return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
            case PlanEnd::NoRoom:
                // Logged which stream; nothing was written.
                return endRun(Result::Refused, Reason::SuperIndexTooSmall, nullptr);
            case PlanEnd::TooLarge:
                return endRun(Result::Refused, Reason::IndexTooLarge, nullptr);
        }
        if (options_.dryRun) {
            // Whether a repair would write anything at all.
            const auto changes = differences(plan, *avi_);
            if (!changes) return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
            report_.changed = !changes->empty();
            if (!report_.changed) ops_.log(texts::kAlreadyWhole);
            ops_.progress(100);
            return Result::Completed;
        }
        // The last moment a stop (the button, or a signal) is honoured:
        // from here on the write-back runs to its end. 停止 goes off, and
        // the window stays live while the file is compared and written, so
        // that whatever the user does meanwhile (closing it) is seen and
        // answered, not left waiting until the end.
        if (ops_.stopRequested()) return stopped();
        ops_.enableStop(false);
        ops_.pumpEvents();

        avi_ = std::make_unique<GuardedFile>(std::move(avi_), opened_, changedBeforeWrite_);
        if (const auto end = writePlan(plan); end != Result::Completed) return end;

        ops_.progress(100);
        // A file that already held every byte: it was not written, and
        // the log says so before the line that scripts look for, which
        // stays the last.
        if (!report_.changed) ops_.log(texts::kAlreadyWhole);
        ops_.log(texts::kCompleted);
        return Result::Completed;
    }

    // Ends a run that did not complete: both files closed, the line logged
    // (unless it already was), the temporary index removed.
    Result endRun(Result result, Reason reason, const char* line) {
        closeFiles();
        if (line) ops_.log(line);
        removeTemp();
        report_.reason = reason;
        return result;
    }

    Result stopped() {
        closeFiles();
        ops_.log(texts::kUserStopped);
        removeTemp();
        ops_.progress(0);
        return Result::Stopped;
    }

    // The file could not be opened as the run needs it: missing, not a
    // file, unreadable, or (for a repair) readable but not writable.
    Result cannotOpen(avi::OpenError why) {
        if (!options_.dryRun && why == avi::OpenError::NoPermission) {
            avi::OpenError readWhy = avi::OpenError::None;
            if (auto readable = fs_.open(path_, avi::OpenMode::Read, &readWhy)) {
                readable->close();
                return endRun(Result::Failed, Reason::WriteProtected, texts::kWriteProtected);
            }
            why = readWhy;
        }
        switch (why) {
            case avi::OpenError::NotFound:
                return endRun(Result::Failed, Reason::NotFound, texts::kCannotOpen);
            case avi::OpenError::NotRegular:
                return endRun(Result::Failed, Reason::NotRegularFile, texts::kCannotOpen);
            case avi::OpenError::NoPermission:
                return endRun(Result::Failed, Reason::NoReadPermission, texts::kCannotOpen);
            default:
                return endRun(Result::Failed, Reason::CannotOpen, texts::kCannotOpen);
        }
    }

    // The temporary index was not created: what is under its name is not
    // ours to overwrite (nothing is written), or no directory could hold it.
    Result tempRefused(avi::TempError why) {
        const std::string name = utf8FromPath(options_.tempPath);
        auto refuse = [&](Reason reason, const char* text) {
            ops_.log(texts::fill(text, {name}));
            return endRun(Result::Refused, reason, nullptr);
        };
        switch (why) {
            case avi::TempError::Locked:
                return refuse(Reason::TempInUse, texts::kTempLocked);
            case avi::TempError::Symlink:
                return refuse(Reason::TempSymlink, texts::kTempSymlink);
            case avi::TempError::NotRegular:
                return refuse(Reason::TempNotRegular, texts::kTempNotRegular);
            case avi::TempError::OtherOwner:
                return refuse(Reason::TempOtherOwner, texts::kTempOtherOwner);
            case avi::TempError::HardLinked:
                return refuse(Reason::TempHardLinked, texts::kTempHardLinked);
            case avi::TempError::SameFile:
                return refuse(Reason::TempIsTheFile, texts::kTempIsTheFile);
            case avi::TempError::Unwritable:
            case avi::TempError::None:
                break;
        }
        return tempNowhere();
    }

    // No directory tried could hold the temporary index: the line names them.
    // (A dry run keeps it in memory: there, memory ran out.)
    Result tempNowhere() {
        if (options_.dryRun) return endRun(Result::Failed, Reason::OutOfMemory, texts::kOutOfMemory);
        std::string dirs;
        for (const auto& dir : temp_->tried()) {
            if (!dirs.empty()) dirs += "、";
            dirs += utf8FromPath(dir);
        }
        ops_.log(texts::fill(texts::kTempNowhere, {dirs}));
        return endRun(Result::Failed, Reason::NoPlaceForTemp, nullptr);
    }

    // Says once where the temporary index went when its place could not
    // hold it.
    void logTempMove() {
        if (tempMoveLogged_ || !temp_ || !temp_->privateDirectory()) return;
        tempMoveLogged_ = true;
        ops_.log(texts::fill(texts::kTempMoved, {utf8FromPath(*temp_->privateDirectory())}));
    }

    // The file is no longer the one the scan read: another length or
    // modification time, or its name now leads to another file (or none).
    bool changedSinceOpen() {
        if (!opened_) return false;
        const auto now = avi_->status();
        const auto named = fs_.statusOf(path_);
        return !now || !now->unchangedFrom(*opened_) || !named || !named->sameFileAs(*opened_);
    }

    bool closeFiles() {
        bool ok = true;
        if (avi_) ok = avi_->close() && ok;
        if (temp_) ok = temp_->close() && ok;
        avi_.reset();
        return ok;
    }

    void removeTemp() {
        if (temp_) temp_->discard();
    }

    // The scan of the last segment found ended at an old "idx1": is there a
    // "RIFF" behind it? Only when both the RIFF size and the movie list's
    // size in front of it are wrong does a segment stay hidden this way, and
    // the new index, appended or longer than the old, would overwrite its
    // header and data.
    std::optional<std::uint64_t> riffBehindOldIndex() {
        if (report_.indexSite != Report::IndexSite::OldIndex || oldIndexEnd_ == 0) return std::nullopt;
        return riffBehind(*avi_, oldIndexEnd_, fileSize_);
    }

    // The scan of the last segment found met a "RIFF" "AVIX" at a chunk
    // boundary: a segment that wrong sizes in front of it hid. The scan of
    // this movie list ends there, and the segment is scanned on its own.
    bool hiddenSegmentAt(std::uint64_t pos) {
        if (!multi_ || end_ != fileSize_) return false;
        hiddenSegment_ = segmentAt(*avi_, pos, fileSize_);
        return hiddenSegment_.has_value();
    }

    // A first RIFF chunk followed by another "RIFF" is an AVI 2.0 file of
    // several segments.
    bool hasFollowingSegment() {
        std::uint8_t raw[4];
        if (!avi_->seek(4) || avi_->read(raw, 4) != 4) return false;
        const std::uint64_t end = 8 + static_cast<std::uint64_t>(avi::getU32(raw));
        for (std::uint64_t at : {end, avi::padded(end)}) {
            std::uint8_t id[4];
            if (avi_->seek(at) && avi_->read(id, 4) == 4 && std::memcmp(id, "RIFF", 4) == 0) return true;
        }
        return false;
    }

    // Walks the top-level chunks from the header list's size field: each step
    // reads a size and the first 4 bytes of that chunk's data (a list's type)
    // and moves on by 8 + size, until the type is "movi". Positions are
    // 64-bit and grow by at least 8 per step, so the walk ends at the end of
    // the file if there is no movie list.
    bool findMovieList() {
        std::uint64_t p = avi::kHeaderListSizeOffset;
        std::uint32_t s = 0;
        for (;;) {
            p += s;
            std::uint8_t raw[8];
            if (!avi_->seek(p) || avi_->read(raw, 8) != 8 || avi_->eof()) return false;
            s = avi::getU32(raw);
            p += 8;
            if (FourCC(raw + 4).is("movi")) break;
        }
        // The main header fills 32..87: a "movi" met before its end comes from
        // a size pointing into the headers, not from a movie list, and an
        // index written there would go over them.
        if (p - 12 < avi::kFirstStreamListOffset) return false;
        movieBase_ = p - 4;
        sizePosition_ = p - 8;
        recordedSize_ = s;
        return true;
    }

    std::int64_t progressValue() const {
        // Several movie lists: the share of the file behind the cursor.
        if (multi_) return static_cast<std::int64_t>((movieBase_ + cursor_) / (fileSize_ / 100 + 1));
        if (recordedSize_ >= 100) return static_cast<std::int64_t>(cursor_ / (recordedSize_ / 100));
        // Too small for the percentage divisor: scale instead.
        if (recordedSize_ > 0) return static_cast<std::int64_t>(cursor_ * 100 / recordedSize_);
        return 0;
    }

    // Reads 4 bytes at movieBase + cursor into id. False at the end of the file.
    bool readIdAtCursor(FourCC& id) {
        // The next segment's "RIFF" is the end of this movie list's data.
        const std::uint64_t at = movieBase_ + cursor_;
        if (end_ < fileSize_ && (at >= end_ || end_ - at < 4)) return false;
        std::uint8_t raw[4];
        avi_->seek(movieBase_ + cursor_);
        const std::size_t got = avi_->read(raw, 4);
        if (avi_->eof()) return false;
        id.set(raw);
        (void)got;
        return true;
    }

    // Reads the 32-bit size that follows the id at the cursor.
    bool readSizeAtCursor(std::uint32_t& size) {
        std::uint8_t raw[4];
        avi_->seek(movieBase_ + cursor_ + 4);
        if (avi_->read(raw, 4) != 4 || avi_->eof()) return false;
        size = avi::getU32(raw);
        return true;
    }

    // The chunk at the cursor with this size ends inside the file (its pad
    // byte may be missing at the very end) and leaves a 32-bit cursor.
    bool chunkFits(std::uint32_t size) const {
        const std::uint64_t dataEnd = movieBase_ + cursor_ + 8 + size;
        return dataEnd <= end_ && cursor_ + 8 + avi::padded(size) <= avi::kMax32;
    }

    ScanEnd scan() {
        cursor_ = 4;
        entries_ = 0;
        frames_ = 0;
        bool afterResync = false;
        // The first damaged spot since the last good chunk: if the damage runs
        // to the end of the file, the index goes there, directly behind that
        // chunk, and not behind chance "db"/"dc"/"wb" pairs in the garbage.
        bool inDamageRun = false;
        std::uint64_t damageRunStart = 0;
        for (;;) {
            ops_.pumpEvents();
            busyBytes_ = 0;
            if (ops_.stopRequested()) return ScanEnd::Stopped;
            ops_.progress(progressValue());
            // A seek or read that failed since the last cycle (header walk,
            // chunk size, first byte, look-ahead) leaves nothing to trust.
            if (avi_->failed()) return ScanEnd::ReadFailed;

            FourCC id;
            std::optional<std::uint64_t> zeroRunStart;
            bool atEnd = !readIdAtCursor(id);
            bool damaged = false;
            // Filler: lists and junk, AVI 2.0 stream index chunks, and the
            // 16-byte step over zero-filled stretches.
            while (!atEnd) {
                std::uint32_t size = 0;
                if (id.is("LIST")) {
                    // "LIST" <size> "rec ": step in over the list type to the
                    // first chunk of the group.
                    if (movieBase_ + cursor_ + 12 > end_) {
                        damaged = true;
                        break;
                    }
                    cursor_ += 12;
                } else if (id.is("JUNK") || avi::isStreamIndexChunk(id)) {
                    if (!readSizeAtCursor(size) || !chunkFits(size)) {
                        // A standard index cut off by the end of the file (a
                        // write-back that failed half way, a full disk) with
                        // no chunk behind it: the new indexes go where it begins.
                        if (multi_ && avi::isStreamIndexChunk(id) && end_ == fileSize_ && !avi_->failed() &&
                            movieBase_ + cursor_ + 8 + size > fileSize_ &&
                            !validHeaderFollows(movieBase_ + cursor_ + 8)) {
                            report_.indexSite = Report::IndexSite::OldIndex;
                            return ops_.stopRequested() ? ScanEnd::Stopped : ScanEnd::Complete;
                        }
                        damaged = true;
                        break;
                    }
                    // Where an old standard index was: the new one may take its place.
                    if (multi_ && !id.is("JUNK")) rememberOldIndex(avi::indexedStreamNumber(id), size);
                    cursor_ += 8 + static_cast<std::uint64_t>(size);
                } else if (id.within("ix")) {
                    // A zero id reads as "", which "ix" contains: recorders
                    // that pre-allocate leave zeros behind the last chunk.
                    if (!zeroRunStart) zeroRunStart = cursor_;
                    cursor_ += 16;
                    if (pumpWhileBusy(16)) return ScanEnd::Stopped;
                    atEnd = !readIdAtCursor(id);
                    continue;
                } else {
                    break;
                }
                zeroRunStart.reset();
                atEnd = !readIdAtCursor(id);
            }
            if (atEnd) {
                if (avi_->failed()) return ScanEnd::ReadFailed;
                if (inDamageRun) {
                    // Damaged data, zeros perhaps behind it, up to the end of the file.
                    cursor_ = damageRunStart;
                    report_.indexSite = Report::IndexSite::DamagedTail;
                } else if (zeroRunStart) {
                    // Zeros up to the end of the file: the index belongs where
                    // they begin, directly behind the last chunk.
                    cursor_ = *zeroRunStart;
                    report_.indexSite = Report::IndexSite::ZeroTail;
                } else if (movieBase_ + cursor_ < end_) {
                    report_.indexSite = Report::IndexSite::DamagedTail;  // a partial id
                }
                return ScanEnd::Complete;
            }
            if (!damaged && avi::isDataChunk(id)) {
                if (acceptDataChunk(id, afterResync)) {
                    afterResync = false;
                    inDamageRun = false;
                    continue;
                }
                damaged = true;
            }
            // Not a data chunk: the next segment's "RIFF", where wrong sizes
            // in front of it hid that segment, ends this movie list.
            if (!damaged && id.is("RIFF") && hiddenSegmentAt(movieBase_ + cursor_)) return ScanEnd::Complete;
            if (!damaged && id.is("idx1")) {
                report_.indexSite = Report::IndexSite::OldIndex;
                std::uint32_t oldSize = 0;
                if (readSizeAtCursor(oldSize)) oldIndexEnd_ = movieBase_ + cursor_ + 8 + oldSize;
                return ScanEnd::Complete;
            }

            // Not damage but a failing disk: the bytes were never read.
            if (avi_->failed()) return ScanEnd::ReadFailed;
            // Asked during a long look-ahead in this cycle: nothing more to report.
            if (ops_.stopRequested()) return ScanEnd::Stopped;
            reportDamage();
            if (!inDamageRun) {
                inDamageRun = true;
                damageRunStart = cursor_;
            }
            if (!resynchronise()) {
                if (avi_->failed()) return ScanEnd::ReadFailed;
                cursor_ = damageRunStart;
                report_.indexSite = Report::IndexSite::DamagedTail;
                return ScanEnd::Complete;
            }
            afterResync = true;
        }
    }

    // One damaged spot, one line: damage met again before another frame was
    // found (a chance "db"/"dc"/"wb" in the damaged bytes that is no chunk)
    // is the same spot.
    void reportDamage() {
        const std::uint32_t frame = framesBefore_ + frames_;
        if (lastDamageFrame_ == frame) return;
        lastDamageFrame_ = frame;
        ops_.log(std::string(texts::kBadDataAt) + std::to_string(frame) + texts::kFrameSuffix);
        if (multi_) ops_.log(texts::fill(texts::kDamageInSegment, {segmentIndex_ + 1u}));
        report_.damagedAtFrame.push_back(frame);
        report_.damagedAtOffset.push_back(movieBase_ + cursor_);
    }

    // Records the data chunk at the cursor and moves past it; false if the
    // chunk is not believable and must be treated as damaged data.
    bool acceptDataChunk(const FourCC& id, bool afterResync) {
        std::uint32_t size = 0;
        if (!readSizeAtCursor(size)) return false;
        std::uint64_t next = avi::padded(cursor_ + static_cast<std::uint64_t>(size)) + 8;
        // Damage that took out an odd number of bytes leaves the chunks behind
        // it at odd cursors, still padded as their writer placed them: the
        // next chunk then starts at cursor + 8 + the size rounded up on its
        // own, one byte off the place the rounded sum gives. Take that place
        // only when a chunk header (or the end of the file) is there and no
        // chunk header at the other.
        if ((cursor_ & 1) != 0 && !chunkHeaderAt(next)) {
            const std::uint64_t byOwnPad = cursor_ + 8 + avi::padded(size);
            if (chunkHeaderAt(byOwnPad) || movieBase_ + byOwnPad == end_) next = byOwnPad;
        }
        if (next > avi::kMax32) return false;
        if (!chunkFits(size)) {
            // A recording that ended inside its last chunk: keep that chunk
            // with its recorded size, and put the index behind where it would
            // have ended. A size field destroyed in the middle of the file is
            // told apart by the valid chunk headers that still follow it.
            if (validHeaderFollows(movieBase_ + cursor_ + 8)) return false;
            // Only the last segment's recording can have been cut off; a
            // chunk that runs into the next segment is damage.
            if (end_ < fileSize_) return false;
            // The indexes go behind where it would have ended, and must stay
            // within the 32-bit sizes and offsets that reach them.
            if (!indexesFitBehindCutChunk(next)) return false;
        }
        const unsigned stream = avi::streamNumber(id);
        if (afterResync && !plausibleAfterResync(stream, next)) return false;

        // The first data byte; a read at the end of the file leaves the
        // previous value, as it always has.
        avi_->seek(movieBase_ + cursor_ + 8);
        avi_->read(&firstByte_, 1);

        avi::IndexEntry entry;
        std::memcpy(entry.ckid, id.bytes(), 4);
        // The flag the writer's index gives it, else the one the rule of the
        // chunk's stream and codec gives (chosen at the stream's first chunk,
        // whatever the writer's index says of it).
        const KeyFrameRule rule = ruleFor(stream, id, size);
        const auto written = writerFlags_.find(*avi_, id, movieBase_ + cursor_, size, segmentIndex_);
        entry.flags =
            written ? *written : keyFrameFlags(rule, *avi_, movieBase_ + cursor_ + 8, size, firstByte_);
        if (written) ++writerFlagged_[stream];
        entry.offset = static_cast<std::uint32_t>(cursor_);
        entry.length = size;
        if (multi_) {
            if (chunkIds_[stream].is("")) chunkIds_[stream] = id;
            ++segmentCount_[stream];
            segmentBytes_[stream] += size;
        }
        // Every chunk goes to the temporary index; in an AVI 2.0 file only
        // the first segment's become "idx1".
        if (temp_) {
            // Entries reach the temporary file in batches: one system call
            // per 16-byte entry would cost more than the whole scan.
            pending_.resize(pending_.size() + avi::IndexEntry::kSize);
            entry.encode(pending_.data() + pending_.size() - avi::IndexEntry::kSize);
            if (pending_.size() >= kPendingFlush) flushPending();
        }
        ++entries_;
        if (avi::isVideoChunk(id)) ++frames_;
        ++totals_.chunks[stream];
        totals_.bytes[stream] += size;
        if (avi::isVideoChunk(id) && size > 0) {
            videoIds_[stream] = true;
            ++pictures_[stream];
            keyFrames_[stream] += (entry.flags & avi::IndexEntry::kKeyFrame) != 0;
        }
        cursor_ = next;
        return true;
    }

    // The key-frame rule of a chunk of this stream: a declared stream's is
    // chosen at its first chunk, which may show what its header does not say.
    KeyFrameRule ruleFor(unsigned stream, const FourCC& id, std::uint32_t size) {
        if (stream >= streams_.size() || stream >= kMaxStreams) return keyFrameRule(nullptr, id);
        if (!rules_[stream]) {
            std::uint8_t head[16] = {};
            avi_->seek(movieBase_ + cursor_ + 8);
            const std::size_t got = avi_->read(head, std::min<std::size_t>(size, sizeof head));
            rules_[stream] = streamRule(&streams_[stream], id, std::span<const std::uint8_t>(head, got));
        }
        return *rules_[stream];
    }

    // Whether the indexes written behind a chunk cut off by the end of the
    // file, its end at `next` from the movie list, can be reached: "idx1" by
    // a 32-bit offset in an ordinary file; in an AVI 2.0 file the standard
    // indexes (each of which may have to be appended there: a 32-byte
    // header per stream and segment, 8 bytes per chunk), and "idx1" in a
    // file of one segment, by the 32-bit size of the last RIFF chunk. A
    // cut-off chunk claiming nearly 4 GiB leaves no room for them; it is
    // damage, and the indexes go where it begins.
    bool indexesFitBehindCutChunk(std::uint64_t next) const {
        const std::uint64_t chunks = std::uint64_t{entries_} + 1;
        if (!multi_) return movieBase_ + next + 8 + avi::IndexEntry::kSize * chunks <= avi::kMax32;
        std::uint64_t indexes = 1;  // the stream of the cut-off chunk may be new to the segment
        for (const SegmentScan& scan : segmentScans_) indexes += scan.streams.size();
        for (std::uint32_t n : segmentCount_) indexes += n > 0;
        std::uint64_t tail = (8 + avi::StandardIndex::dataSize(0)) * indexes +
                             avi::StandardIndex::kEntrySize * (totalEntries_ + chunks);
        if (segments_.size() == 1) tail += 8 + avi::IndexEntry::kSize * chunks;
        const std::uint64_t segmentStart = segments_[segmentIndex_].start;
        return movieBase_ + next + tail - segmentStart - 8 <= avi::kMax32;
    }

    void flushPending() {
        if (!pending_.empty() && temp_ && !temp_->append(pending_.data(), pending_.size()))
            tempFailed_ = true;
        pending_.clear();
        logTempMove();
    }

    // A chunk found by resynchronisation is a guess: two bytes that happen to
    // be digits before "db"/"dc"/"wb" inside damaged data. Believe it only if
    // it names a stream the headers declare and ends where another chunk (or
    // the file) begins, so that one lucky pattern in garbage cannot swallow
    // the good chunks behind it with its made-up size.
    bool plausibleAfterResync(unsigned stream, std::uint64_t next) {
        if (!streams_.empty() && stream >= streams_.size()) return false;
        const std::uint64_t at = movieBase_ + next;
        if (at >= end_) return true;
        std::uint8_t raw[4];
        avi_->seek(at);
        if (avi_->read(raw, 4) != 4) return true;
        const FourCC id(raw);
        return isChunkHeader(id) || id.within("ix");
    }

    // An id the scan knows how to take: data, a list, filler, an index.
    static bool isChunkHeader(const FourCC& id) {
        return avi::isDataChunk(id) || id.is("LIST") || id.is("JUNK") || id.is("idx1") ||
               avi::isStreamIndexChunk(id);
    }

    // Does a chunk the scan knows start at this relative position?
    bool chunkHeaderAt(std::uint64_t rel) {
        const std::uint64_t at = movieBase_ + rel;
        if (at >= end_ || end_ - at < 4) return false;
        std::uint8_t raw[4];
        avi_->seek(at);
        return avi_->read(raw, 4) == 4 && isChunkHeader(FourCC(raw));
    }

    // Is there, anywhere from `from` to the end of the file, a data-chunk
    // header (two digits, "db"/"dc"/"wb") whose size fits in the file? The
    // answers are remembered, since damaged data can ask many times.
    bool validHeaderFollows(std::uint64_t from) {
        if (knownValidHeader_ && *knownValidHeader_ >= from) return true;
        if (noValidHeaderFrom_ && *noValidHeaderFrom_ <= from) return false;
        std::uint64_t pos = from;
        while (pos + 8 <= end_) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kScanBufferSize, end_ - pos));
            avi_->seek(pos);
            const std::size_t got = avi_->read(buffer_.get(), want);
            if (got < 8) break;
            // Stopped: no answer, and none remembered; the scan ends before it
            // records or reports anything on the strength of this one.
            if (pumpWhileBusy(got)) return false;
            const std::uint8_t* b = buffer_.get();
            // A header at i (i + 8 <= got) ends its id in "db", "dc" or "wb":
            // look only where such a pair starts, at j = i + 2 <= got - 6.
            for (std::size_t j = 2; j + 6 <= got;) {
                j += findIdPair(b + j, got - 4 - j);
                if (j + 6 > got) break;
                const std::size_t i = j - 2;
                ++j;
                const FourCC id(b + i);
                if (!avi::isDataChunk(id)) continue;
                const std::uint64_t end = pos + i + 8 + avi::getU32(b + i + 4);
                if (end <= end_) {
                    knownValidHeader_ = pos + i;
                    return true;
                }
            }
            // Step so that a header straddling two blocks is seen whole.
            pos += got - 7;
        }
        noValidHeaderFrom_ = from;
        return false;
    }

    // Finds the next chunk after damaged data at the cursor: the first byte
    // 'w' or 'd' directly followed by 'b' or 'c', searched from just behind
    // the id; the two bytes before the pair are taken as the stream number.
    // A pair that straddles two blocks counts. False at the end of the file,
    // with the cursor unchanged so that the index goes over the damaged tail.
    bool resynchronise() {
        std::uint64_t pos = movieBase_ + cursor_ + 4;
        avi_->seek(pos);
        // The answer does not depend on how the bytes are cut into blocks, so
        // start small: most damage ends within a few kilobytes.
        std::size_t block = 4096;
        bool pendingFirst = false;  // the previous block ended in 'w' or 'd'
        std::uint64_t scanned = 0;
        for (;;) {
            // Never into the next segment: its data is not this list's.
            const std::uint64_t at = pos + scanned;
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(block, at < end_ ? end_ - at : 0));
            const std::size_t got = avi_->read(buffer_.get(), end_ < fileSize_ ? want : block);
            const std::uint8_t* b = buffer_.get();
            std::optional<std::uint64_t> found;
            if (got > 0 && pendingFirst && (b[0] == 'b' || b[0] == 'c')) found = scanned - 1;
            if (!found && got > 0) {
                const std::size_t i = findIdPair(b, got);
                if (i < got) found = scanned + i;
            }
            if (found) {
                // cursor + 4 + offset of the pair - 2: never behind the old cursor.
                cursor_ = cursor_ + 4 + *found - 2;
                return true;
            }
            if (got == 0 || avi_->eof() || (end_ < fileSize_ && want < block)) return false;
            // Stopped: the next cycle ends the run, with nothing written.
            if (pumpWhileBusy(got)) return true;
            pendingFirst = b[got - 1] == 'w' || b[got - 1] == 'd';
            scanned += got;
            block = std::min(block * 4, kScanBufferSize);
        }
    }

    // The scan pumps the window's events once per cycle. A cycle that works
    // through a long stretch (a search or look-ahead over megabytes of
    // damaged data, a long zero-filled run) pumps them again after every
    // kBusyBytesPerPump bytes, so that the window stays live. True if the user
    // has asked to stop: the caller then ends the cycle at once.
    bool pumpWhileBusy(std::size_t bytes) {
        busyBytes_ += bytes;
        if (busyBytes_ < kBusyBytesPerPump) return false;
        busyBytes_ = 0;
        ops_.pumpEvents();
        return ops_.stopRequested();
    }

    // The write-back of a single movie list, planned over the file as it is.
    PlanEnd planSingleList(WritePlan& plan) {
        LegacyWriteInput in;
        in.movieBase = movieBase_;
        in.cursor = cursor_;
        in.entries = entries_;
        in.frames = frames_;
        in.oldIndexEnd = oldIndexEnd_;
        in.offsetShift =
            legacyOffsetShift(writerFlags_.legacyOffsetBase(), movieBase_,
                              movieBase_ + cursor_ + 8 + avi::IndexEntry::kSize * std::uint64_t{entries_});
        in.totals = totals_;
        return planLegacyWriteBack(in, *avi_, tempFile(), plan) ? PlanEnd::Planned : PlanEnd::Failed;
    }

    // Compares the plan with the file and writes what differs; a file that
    // already holds every planned byte is not written at all. Every step is
    // checked, and the data is on the disk before the run may say it
    // completed.
    Result writePlan(const WritePlan& plan) {
        const auto pump = [this] { ops_.pumpEvents(); };
        const auto changes = differences(plan, *avi_, pump);
        if (!changes) return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
        if (!changes->empty()) {
            // What is about to be overwritten goes to the undo file, and
            // that to the disk, before the first write; without it, no write.
            std::unique_ptr<UndoRecorder> undo;
            if (options_.undoPath) {
                undo = std::make_unique<UndoRecorder>(fs_, *options_.undoPath);
                const std::string name = utf8FromPath(undo->path());
                switch (undo->saveBefore(plan, *changes, *avi_)) {
                    case UndoRecorder::Error::None:
                        break;
                    case UndoRecorder::Error::Exists:
                        ops_.log(texts::fill(texts::kUndoExists, {name}));
                        return endRun(Result::Refused, Reason::UndoExists, nullptr);
                    case UndoRecorder::Error::Unwritable:
                        ops_.log(texts::fill(texts::kUndoUnwritable, {name}));
                        return endRun(Result::Failed, Reason::UndoUnwritable, nullptr);
                    case UndoRecorder::Error::ReadFailed:
                        return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
                }
                ops_.log(texts::fill(texts::kUndoSaved, {name}));
            }
            report_.changed = true;
            if (!applyChanges(plan, *changes, *avi_, pump) || !avi_->sync()) {
                // The first write found the file changed: nothing was written.
                if (changedBeforeWrite_) {
                    report_.changed = false;
                    if (undo) undo->discard();
                    return endRun(Result::Failed, Reason::FileChanged, texts::kFileChanged);
                }
                // Part of the write-back may be in the file: the undo file
                // (without its end record) rolls it back.
                if (undo) report_.undoFile = undo->path();
                return endRun(Result::Failed, Reason::WriteFailed, texts::kWriteFailed);
            }
            if (undo) {
                // Should the end record not make it, the undo file still
                // rolls the repair back, as that of an interrupted one.
                undo->recordEnd(*avi_);
                report_.undoFile = undo->path();
            }
        }
        if (!closeFiles()) return endRun(Result::Failed, Reason::WriteFailed, texts::kWriteFailed);
        removeTemp();
        return Result::Completed;
    }

    // The temporary index's file; none in a dry run.
    avi::File* tempFile() { return temp_ ? &temp_->file() : nullptr; }

    // No video stream whose frames hold pictures may be left without a key
    // frame (see key_frame_fallback.h). Changes the temporary index only.
    bool keyFramesInEveryVideoStream() {
        if (!temp_) return true;
        std::vector<EntryRun> runs;
        if (multi_) {
            for (std::size_t s = 0; s < segmentScans_.size(); ++s)
                runs.push_back(
                    {segmentScans_[s].firstEntry, segmentScans_[s].entries, segments_[s].movieBase});
        } else {
            runs.push_back({0, entries_, movieBase_});
        }
        for (unsigned n = 0; n < kMaxStreams; ++n) {
            const bool video = n < streams_.size() ? streams_[n].type.is("vids") : videoIds_[n];
            if (!video || pictures_[n] == 0) continue;
            // The codec's rule, where the flags were the writer's; the first byte.
            std::vector<KeyFrameRule> rules;
            if (writerFlagged_[n] > 0 && rules_[n] && *rules_[n] != KeyFrameRule::FirstByte)
                rules.push_back(*rules_[n]);
            rules.push_back(KeyFrameRule::FirstByte);
            for (const KeyFrameRule rule : rules) {
                if (keyFrames_[n] > 0) break;
                const auto keys = reflagStream(*avi_, temp_->file(), runs, n, Reflag::ByRule, rule);
                if (!keys) return false;
                keyFrames_[n] = *keys;
            }
            if (keyFrames_[n] == 0 && !reflagStream(*avi_, temp_->file(), runs, n, Reflag::FirstPicture))
                return false;
        }
        return true;
    }

    // ---------------------------------------------------------------------
    // AVI 2.0 files of several segments.

    // Remembers the old "ix##" chunk at the cursor: a place a new standard
    // index may take (the segment's own, or one an earlier repair appended
    // for another segment). At most a few per stream and segment, the
    // largest, however many a hostile file holds.
    void rememberOldIndex(unsigned stream, std::uint32_t size) {
        constexpr unsigned kKeptPerStream = 8;
        if (size < avi::StandardIndex::kHeaderSize) return;
        const OldStdIndex here{segmentIndex_, stream, movieBase_ + cursor_, size};
        unsigned kept = 0;
        OldStdIndex* smallest = nullptr;
        for (auto it = oldStdIndexes_.rbegin(); it != oldStdIndexes_.rend() && it->segment == segmentIndex_; ++it) {
            if (it->stream != stream) continue;
            ++kept;
            if (!smallest || it->size < smallest->size) smallest = &*it;
        }
        if (kept < kKeptPerStream) {
            oldStdIndexes_.push_back(here);
        } else if (smallest->size < size) {
            *smallest = here;
        }
    }

    // Scans every segment's movie list by the same rules as a single one,
    // each bounded by the start of the next segment, and keeps per segment
    // where its scan ended and the chunks it found.
    ScanEnd scanSegments() {
        for (std::size_t s = 0; s < segments_.size(); ++s) {
            segmentIndex_ = static_cast<unsigned>(s);
            const Segment& seg = segments_[s];
            movieBase_ = seg.movieBase;
            sizePosition_ = seg.movieBase - 4;
            recordedSize_ = seg.movieSize;
            end_ = seg.end;
            report_.indexSite = Report::IndexSite::EndOfFile;
            oldIndexEnd_ = 0;
            // What the look-ahead learnt holds for one movie list only.
            knownValidHeader_.reset();
            noValidHeaderFrom_.reset();
            lastDamageFrame_.reset();
            const ScanEnd result = scan();
            if (result != ScanEnd::Complete) return result;
            SegmentScan scan{movieBase_ + cursor_, totalEntries_, entries_, frames_, {}};
            for (unsigned n = 0; n < kMaxStreams; ++n)
                if (segmentCount_[n] > 0) scan.streams.push_back({n, segmentCount_[n], segmentBytes_[n]});
            segmentScans_.push_back(std::move(scan));
            segmentCount_.fill(0);
            segmentBytes_.fill(0);
            framesBefore_ += frames_;
            totalEntries_ += entries_;
            if (s + 1 == segments_.size()) findHiddenSegment();
        }
        return ScanEnd::Complete;
    }

    // Behind the last segment found, where its scan ended: a segment the
    // scan met at a chunk boundary, or one behind an old "idx1" that ended
    // it. Both are hidden by sizes that lead elsewhere (and corrected by the
    // write-back); the segments behind it are followed as usual.
    void findHiddenSegment() {
        std::optional<Segment> hidden = std::move(hiddenSegment_);
        hiddenSegment_.reset();
        if (!hidden) {
            const auto riff = riffBehindOldIndex();
            if (riff) hidden = segmentAt(*avi_, *riff, fileSize_);
        }
        if (!hidden || segments_.size() >= kMaxSegments) return;
        segments_.back().end = hidden->start;
        segments_.push_back(*hidden);
        extendSegments(*avi_, fileSize_, segments_);
        report_.segments = static_cast<std::uint32_t>(segments_.size());
        ops_.log(texts::fill(texts::kHiddenSegmentFound, {segmentIndex_ + 2u, hidden->start}));
    }

    // The write-back of an AVI 2.0 file, planned over the file as it is.
    PlanEnd planSegments(WritePlan& plan) {
        OdmlWriteInput in;
        in.segments = segments_;
        in.scans = segmentScans_;
        in.oldIndexes = oldStdIndexes_;
        in.streams = streams_;
        in.chunkIds.assign(chunkIds_.begin(), chunkIds_.end());
        in.fileSize = fileSize_;
        in.totals = totals_;
        in.legacyShift =
            legacyOffsetShift(writerFlags_.legacyOffsetBase(), segments_[0].movieBase, segments_[0].end);
        return planOdmlWriteBack(in, *avi_, tempFile(), ops_, plan);
    }

    WindowOps& ops_;
    const Options& options_;
    avi::FileSystem& fs_;
    Report report_;

    std::filesystem::path path_;             // the file named when the run started
    std::optional<avi::FileStatus> opened_;  // the file as it was when opened
    bool changedBeforeWrite_ = false;        // found changed at the first write: nothing written
    std::unique_ptr<avi::File> avi_;
    std::unique_ptr<TempIndex> temp_;
    bool tempMoveLogged_ = false;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::vector<StreamInfo> streams_;
    std::uint64_t fileSize_ = 0;

    std::uint64_t movieBase_ = 0;      // file offset of "movi"; chunk offsets count from here
    std::uint64_t sizePosition_ = 0;   // file offset of the movie list's size field
    std::uint32_t recordedSize_ = 0;   // the movie list's size as found; for progress only
    std::uint64_t cursor_ = 4;         // relative position of the chunk under examination
    std::uint32_t entries_ = 0;
    std::uint32_t frames_ = 0;
    std::uint8_t firstByte_ = 0;
    std::uint64_t oldIndexEnd_ = 0;    // end of the old "idx1" chunk the scan stopped at, if any
    bool tempFailed_ = false;
    std::vector<std::uint8_t> pending_;  // encoded entries not yet in the temporary file
    StreamTotals totals_;                // chunks and bytes per stream
    WriterFlags writerFlags_;
    // Per stream: the key-frame rule, chosen at its first chunk (declared
    // streams only); non-empty video chunks, and those flagged key frames.
    std::array<std::optional<KeyFrameRule>, kMaxStreams> rules_{};
    std::array<std::uint32_t, kMaxStreams> pictures_{};
    std::array<std::uint32_t, kMaxStreams> keyFrames_{};
    std::array<bool, kMaxStreams> videoIds_{};                // a "db"/"dc" chunk was met
    std::array<std::uint32_t, kMaxStreams> writerFlagged_{};  // chunks flagged as the writer's index says
    std::optional<std::uint32_t> lastDamageFrame_;            // of the last damage line in this movie list
    std::optional<std::uint64_t> knownValidHeader_;
    std::optional<std::uint64_t> noValidHeaderFrom_;
    std::size_t busyBytes_ = 0;  // worked through since the last pump

    // AVI 2.0 files of several segments.
    bool multi_ = false;
    std::vector<Segment> segments_;
    unsigned segmentIndex_ = 0;          // the segment under scan
    std::uint64_t end_ = 0;              // the scan reads nothing from here: next segment or end of file
    std::uint32_t framesBefore_ = 0;     // video chunks in the segments scanned before this one
    std::uint64_t totalEntries_ = 0;     // in the segments scanned so far
    std::vector<SegmentScan> segmentScans_;
    std::vector<OldStdIndex> oldStdIndexes_;
    std::optional<Segment> hiddenSegment_;  // met by the scan of the last segment found
    std::array<FourCC, kMaxStreams> chunkIds_{};  // first chunk id met per stream; "" for none yet
    std::array<std::uint32_t, kMaxStreams> segmentCount_{};  // chunks per stream in the segment under scan
    std::array<std::uint64_t, kMaxStreams> segmentBytes_{};

};

}  // namespace

Report run(WindowOps& ops, const Options& options) { return Run(ops, options).execute(); }

}  // namespace tolvane::repair
