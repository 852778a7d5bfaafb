// The repair run, as a pipeline read top to bottom in Run::perform:
//
//   open      the file, read-write (read-only for a dry run)
//   classify  an ordinary file, an AVI 2.0 file, or one this repair refuses
//   prepare   the temporary index, the streams, the first movie list
//   scan      each movie list (movie_scan.h), the entries into the temporary index
//   evidence  nothing the writer's own indexes describe and the file holds is lost
//   complete  the index: a key frame in every video stream
//   plan      the write-back (ordinary_writeback.h, odml_writeback.h)
//   write     what differs from the file, after the undo file if one is asked for
//
// One guard cleans up however the run ends: both files closed, the
// temporary index removed, the stop button off and the repair button as the
// file now allows.
#include "repair/repair.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "avi/chunk_walk.h"
#include "avi/endian.h"
#include "avi/fourcc.h"
#include "avi/layout.h"
#include "avi/odml.h"
#include "core/paths.h"
#include "core/texts.h"
#include "repair/file_edits.h"
#include "repair/guarded_file.h"
#include "repair/key_frame_fallback.h"
#include "repair/movie_scan.h"
#include "repair/odml_writeback.h"
#include "repair/ordinary_writeback.h"
#include "repair/segments.h"
#include "repair/streams.h"
#include "repair/temp_index.h"
#include "repair/undo.h"
#include "repair/write_plan.h"
#include "repair/writer_flags.h"

namespace tolvane::repair {

Reason openFailureReason(avi::OpenError why) {
    switch (why) {
        case avi::OpenError::NotFound:
            return Reason::NotFound;
        case avi::OpenError::Directory:
            return Reason::Folder;
        case avi::OpenError::NotRegular:
            return Reason::NotRegularFile;
        case avi::OpenError::NoPermission:
            return Reason::NoReadPermission;
        case avi::OpenError::None:
        case avi::OpenError::NotOwn:
        case avi::OpenError::Other:
            break;
    }
    return Reason::CannotOpen;
}

bool isOpenFailure(Reason reason) {
    switch (reason) {
        case Reason::NotFound:
        case Reason::Folder:
        case Reason::NotRegularFile:
        case Reason::NoReadPermission:
        case Reason::CannotOpen:
            return true;
        default:
            return false;
    }
}

namespace {

// A step of the run: nothing when the run goes on, else how it ended.
using Ending = std::optional<Result>;

class Run {
public:
    Run(WindowOps& ops, const std::filesystem::path& path, const Options& options)
        : ops_(ops),
          path_(path),
          options_(options),
          fs_(options.fileSystem ? *options.fileSystem : avi::FileSystem::real()) {}

    Report execute() {
        const Guard guard(*this);
        report_.result = perform();
        if (scanner_) report_.damaged = scanner_->result().damaged;
        return report_;
    }

private:
    // Sets the buttons for a run and, however it ends (an exception too),
    // closes both files, removes the temporary index, turns the stop button
    // off and the repair button on if the file is there to be tried again.
    class Guard {
    public:
        explicit Guard(Run& run) : run_(run) {
            run_.ops_.clearStop();
            run_.ops_.enableRepair(false);
            run_.ops_.enableStop(true);
        }
        ~Guard() {
            run_.closeFiles();
            run_.temp_.reset();
            run_.ops_.enableStop(false);
            const auto named = run_.fs_.statusOf(run_.path_);
            run_.ops_.enableRepair(named && named->regular);
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Run& run_;
    };

    Result perform() {
        if (const Ending end = open()) return *end;
        if (const Ending end = classify()) return *end;
        if (const Ending end = prepareScan()) return *end;
        if (const Ending end = scanMovieLists()) return *end;
        if (const Ending end = keepWritersEvidence()) return *end;
        if (const Ending end = completeIndex()) return *end;
        // A dry run makes the same plan, refusals and all, and writes nothing.
        WritePlan plan;
        if (const Ending end = planWriteBack(plan)) return *end;
        if (options_.dryRun) return reportDryRun(plan);
        return writeBack(plan);
    }

    // ---------------------------------------------------------------------
    // Open.

    Ending open() {
        avi::OpenError why = avi::OpenError::None;
        avi_ = fs_.open(path_, options_.dryRun ? avi::OpenMode::Read : avi::OpenMode::ReadWrite, &why);
        if (!avi_) return cannotOpen(why);
        if (options_.expectedFile) {
            const auto status = avi_->status();
            if (!status || !status->sameFileAs(*options_.expectedFile))
                return endRun(Result::Failed, Reason::FileChanged, texts::kFileChanged);
        }
        // What the file is now; it must still be so when the scan ends and
        // when the first byte is written.
        opened_ = avi_->status();
        fileSize_ = avi_->size();
        report_.fileSize = fileSize_;
        return std::nullopt;
    }

    // The file could not be opened as the run needs it: missing, a folder,
    // not a file, unreadable, or (for a repair) readable but not writable.
    Result cannotOpen(avi::OpenError why) {
        if (!options_.dryRun && why == avi::OpenError::NoPermission) {
            avi::OpenError readWhy = avi::OpenError::None;
            if (auto readable = fs_.open(path_, avi::OpenMode::Read, &readWhy)) {
                readable->close();
                return endRun(Result::Failed, Reason::WriteProtected, texts::kWriteProtected);
            }
            why = readWhy;
        }
        return endRun(Result::Failed, openFailureReason(why), texts::kCannotOpen);
    }

    // ---------------------------------------------------------------------
    // Classify.

    Ending classify() {
        // Offsets in the index and the headers are 32-bit: a file this large
        // is not a valid single-segment AVI and its tail could not be indexed.
        // An AVI 2.0 file of several segments addresses its data with 64-bit
        // positions and may be larger.
        segments_ = findSegments(*avi_, fileSize_);
        const bool following = segments_.size() > 1 || hasFollowingSegment();
        if (fileSize_ > avi::kMax32 && !following)
            return endRun(Result::Refused, Reason::FileTooLarge, texts::kTooLarge);

        std::uint8_t form[9] = {};
        if (!avi_->seek(avi::kFormTypeOffset) || avi_->read(form, 8) != 8 ||
            std::strcmp(reinterpret_cast<const char*>(form), "AVI LIST") != 0)
            return endRun(Result::Failed, Reason::FormatError, texts::kFormatError);
        // A file of one segment whose super indexes are in use is repaired
        // as AVI 2.0: they must agree with what survived.
        if (!following && !usesSuperIndexes(*avi_)) return std::nullopt;
        if (avi_->failed()) return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
        if (following && segments_.size() < 2) {
            // A following "RIFF" without a movie list we can find: the new
            // index would go behind the first movie list, over whatever that
            // segment holds.
            return endRun(Result::Refused, Reason::UnreadableSegment, texts::kMultiSegment);
        }
        kind_ = FileKind::Odml;
        report_.segments = static_cast<std::uint32_t>(segments_.size());
        return std::nullopt;
    }

    // A first RIFF chunk followed by another "RIFF" is an AVI 2.0 file of
    // several segments.
    bool hasFollowingSegment() { return nextRiffBySize(*avi_, 0, fileSize_).has_value(); }

    // ---------------------------------------------------------------------
    // Prepare the scan: the temporary index, the streams, the first movie list.

    Ending prepareScan() {
        if (const Ending end = createTempIndex()) return end;
        ops_.log(texts::kStarting);
        if (kind_ == FileKind::Odml) ops_.log(texts::fill(texts::kSegmentsFound, {segments_.size()}));
        // The scanner keeps a reference to the stream list: it is read first.
        streams_ = readStreams(*avi_);
        scanner_.emplace(*avi_, ops_, kind_, fileSize_, streams_, writerFlags_,
                         [this](const std::uint8_t* data, std::size_t size) {
                             const bool kept = !temp_ || temp_->append(data, size);
                             logTempMove();
                             return kept;
                         });
        if (!scanner_->ready()) return endRun(Result::Failed, Reason::OutOfMemory, texts::kOutOfMemory);

        if (!findMovieList()) {
            if (avi_->failed()) return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
            return endRun(Result::Failed, Reason::NoMovieList, texts::kNoMovieList);
        }
        if (kind_ == FileKind::Odml) {
            // The first movie list must lie in the first segment.
            if (movieBase_ >= segments_[0].end)
                return endRun(Result::Failed, Reason::NoMovieList, texts::kNoMovieList);
            segments_[0].movieBase = movieBase_;
            segments_[0].movieSize = recordedSize_;
        }
        // Where the writer's own indexes survive, their flags are kept.
        writerFlags_.useLegacyIndex(*avi_, movieBase_, recordedSize_);
        if (kind_ == FileKind::Odml) writerFlags_.useStandardIndexes(*avi_);

        std::uint8_t head[8];
        avi::putChunkHeader(head, "idx1", recordedSize_);
        if (temp_ && !temp_->append(head, 8)) return tempNowhere();
        logTempMove();
        return std::nullopt;
    }

    Ending createTempIndex() {
        if (options_.dryRun) {
            temp_ = TempIndex::inMemory(fs_);
            return std::nullopt;
        }
        temp_ = std::make_unique<TempIndex>(
            fs_, options_.tempPath,
            options_.privateRoots.empty() ? avi::privateDirectoryRoots() : options_.privateRoots);
        const avi::TempError refused = temp_->create(opened_ ? &*opened_ : nullptr);
        if (refused != avi::TempError::None) return tempRefused(refused);
        logTempMove();
        return std::nullopt;
    }

    // Walks the top-level chunks from the header list on, each step by its
    // size field alone (a writer that left out a pad byte there is still
    // followed), to the first whose data starts with "movi". The walk ends
    // at the end of the file, or after the walker's cap on chunks.
    bool findMovieList() {
        // The header list starts behind the form type.
        avi::ChunkWalker walk(*avi_, avi::kFormTypeOffset + 4, fileSize_, {.step = avi::Step::Exact});
        while (const auto chunk = walk.next()) {
            if (!chunk->hasType || !chunk->type.is("movi")) continue;
            // The main header fills 32..87: a "movi" met before its end comes
            // from a size pointing into the headers, not from a movie list,
            // and an index written there would go over them.
            if (chunk->pos < avi::kFirstStreamListOffset) return false;
            movieBase_ = chunk->dataPos();
            recordedSize_ = chunk->size;
            return true;
        }
        return false;
    }

    // ---------------------------------------------------------------------
    // Scan each movie list.

    Ending scanMovieLists() {
        const ScanEnd scanned = kind_ == FileKind::Odml
                                    ? scanSegments()
                                    : scanner_->scan({movieBase_, recordedSize_, fileSize_, 0, 0, true});
        report_.indexSite = scanner_->lastList().site;
        switch (scanned) {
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
        if (const auto riff = riffBehindOldIndex()) {
            // Something behind the old "idx1" that starts like a segment but
            // is none we can scan (in an AVI 2.0 file the scan would have
            // taken it on): the new indexes would be written over it.
            ops_.log(texts::fill(texts::kHiddenSegment, {*riff}));
            return endRun(Result::Refused, Reason::HiddenSegment, nullptr);
        }
        if (avi_->failed()) return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
        if (!scanner_->flush()) return tempNowhere();

        const MovieScanResult& found = scanner_->result();
        const ListEnd& last = scanner_->lastList();
        if (kind_ == FileKind::Odml) {
            report_.entries =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(found.entriesBefore, UINT32_MAX));
            report_.frames = found.framesBefore;
            // The new indexes go behind the last segment's last chunk (and
            // in front of the second segment for "idx1", over no data).
            report_.indexOffset = found.segmentScans.back().end;
            return std::nullopt;
        }
        report_.entries = last.entryCount;
        report_.frames = last.frames;
        report_.indexOffset = movieBase_ + last.cursor;
        if (movieBase_ + last.cursor + 8 + avi::IndexEntry::kSize * std::uint64_t{last.entryCount} >
            avi::kMax32) {
            // The new "idx1" would end beyond 4 GiB: a file that its own RIFF
            // size cannot describe, and that this repair would refuse.
            return endRun(Result::Refused, Reason::IndexTooLarge, texts::kIndexesTooLarge);
        }
        return std::nullopt;
    }

    // Scans every segment's movie list by the same rules as a single one,
    // each bounded by the start of the next segment.
    ScanEnd scanSegments() {
        for (std::size_t s = 0; s < segments_.size(); ++s) {
            const Segment& seg = segments_[s];
            const ScanEnd end = scanner_->scan({seg.movieBase, seg.movieSize, seg.end,
                                                static_cast<unsigned>(s), seg.start, segments_.size() == 1});
            if (end != ScanEnd::Complete) return end;
            if (s + 1 == segments_.size()) findHiddenSegment();
        }
        return ScanEnd::Complete;
    }

    // Behind the last segment found, where its scan ended: a segment the
    // scan met at a chunk boundary, or one behind an old "idx1" that ended
    // it. Both are hidden by sizes that lead elsewhere (and corrected by the
    // write-back); the segments behind it are followed as usual.
    void findHiddenSegment() {
        std::optional<Segment> hidden = scanner_->lastList().hiddenSegment;
        if (!hidden) {
            const auto riff = riffBehindOldIndex();
            if (riff) hidden = segmentAt(*avi_, *riff, fileSize_);
        }
        if (!hidden || segments_.size() >= kMaxSegments) return;
        const std::size_t found = segments_.size();
        segments_.back().end = hidden->start;
        segments_.push_back(*hidden);
        extendSegments(*avi_, fileSize_, segments_);
        report_.segments = static_cast<std::uint32_t>(segments_.size());
        ops_.log(texts::fill(texts::kHiddenSegmentFound, {found + 1, hidden->start}));
    }

    // The scan of the last segment found ended at an old "idx1": is there a
    // "RIFF" behind it? Only when both the RIFF size and the movie list's
    // size in front of it are wrong does a segment stay hidden this way, and
    // the new index, appended or longer than the old, would overwrite its
    // header and data.
    std::optional<std::uint64_t> riffBehindOldIndex() {
        const ListEnd& last = scanner_->lastList();
        if (last.site != Report::IndexSite::OldIndex || last.oldIndexEnd == 0) return std::nullopt;
        return riffBehind(*avi_, last.oldIndexEnd, fileSize_);
    }

    // The file is no longer the one the scan read: another length or
    // modification time, or its name now leads to another file (or none).
    bool changedSinceOpen() {
        if (!opened_) return false;
        const auto now = avi_->status();
        const auto named = fs_.statusOf(path_);
        return !now || !now->unchangedFrom(*opened_) || !named || !named->sameFileAs(*opened_);
    }

    // ---------------------------------------------------------------------
    // The writer's evidence.

    // Where the writer's own "idx1" or standard indexes list a chunk that is
    // still whole in the file (its id and size where the entry says), and
    // the scan did not take it, the new index would lose it, or go over it:
    // the scan's rules do not fit this file, and a refusal is better than a
    // guess. So is a movie list in which the scan found no chunk at all and
    // took everything for damage.
    Ending keepWritersEvidence() {
        const auto dropped = writerFlags_.droppedIntactChunk(*avi_);
        if (avi_->failed()) return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
        if (!dropped && !scanner_->result().damagedListWithoutChunks) return std::nullopt;
        return endRun(Result::Refused, Reason::WouldDropIntactChunks, texts::kWouldDropIntact);
    }

    // ---------------------------------------------------------------------
    // Complete the index.

    // No video stream whose frames hold pictures may be left without a key
    // frame (see key_frame_fallback.h). Changes the temporary index only.
    Ending completeIndex() {
        if (keyFramesInEveryVideoStream()) return std::nullopt;
        if (avi_->failed()) return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
        return endRun(Result::Failed, Reason::WriteFailed, texts::kWriteFailed);
    }

    bool keyFramesInEveryVideoStream() {
        if (!temp_) return true;
        MovieScanResult& found = scanner_->result();
        std::vector<EntryRun> runs;
        if (kind_ == FileKind::Odml) {
            for (std::size_t s = 0; s < found.segmentScans.size(); ++s)
                runs.push_back({found.segmentScans[s].firstEntry, found.segmentScans[s].entries,
                                segments_[s].movieBase});
        } else {
            runs.push_back({0, scanner_->lastList().entryCount, movieBase_});
        }
        for (unsigned n = 0; n < kMaxStreams; ++n) {
            const bool video = n < streams_.size() ? streams_[n].type.is("vids") : found.videoIds[n];
            if (!video || found.pictures[n] == 0) continue;
            // The codec's rule, where the flags were the writer's; the first byte.
            std::vector<KeyFrameRule> rules;
            if (found.writerFlagged[n] > 0 && found.rules[n] && *found.rules[n] != KeyFrameRule::FirstByte)
                rules.push_back(*found.rules[n]);
            rules.push_back(KeyFrameRule::FirstByte);
            for (const KeyFrameRule rule : rules) {
                if (found.keyFrames[n] > 0) break;
                const auto keys = reflagStream(*avi_, temp_->file(), runs, n, Reflag::ByRule, rule,
                                               &found.firstByteKeys);
                if (!keys) return false;
                found.keyFrames[n] = *keys;
            }
            if (found.keyFrames[n] == 0 && !reflagStream(*avi_, temp_->file(), runs, n, Reflag::FirstPicture))
                return false;
        }
        return true;
    }

    // ---------------------------------------------------------------------
    // Plan the write-back.

    Ending planWriteBack(WritePlan& plan) {
        switch (kind_ == FileKind::Odml ? planSegments(plan) : planOrdinary(plan)) {
            case PlanEnd::Planned:
                return std::nullopt;
            case PlanEnd::Failed:
                return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
            case PlanEnd::NoRoom:
                // Logged which stream; nothing was written.
                return endRun(Result::Refused, Reason::SuperIndexTooSmall, nullptr);
            case PlanEnd::TooLarge:
                return endRun(Result::Refused, Reason::IndexTooLarge, nullptr);
        }
        return std::nullopt;
    }

    // The write-back of a single movie list, planned over the file as it is.
    PlanEnd planOrdinary(WritePlan& plan) {
        const ListEnd& last = scanner_->lastList();
        OrdinaryWriteInput in;
        in.movieBase = movieBase_;
        in.cursor = last.cursor;
        in.entryCount = last.entryCount;
        in.frames = last.frames;
        in.oldIndexEnd = last.oldIndexEnd;
        in.offsetShift = legacyOffsetShift(
            writerFlags_.legacyOffsetBase(), movieBase_,
            movieBase_ + last.cursor + 8 + avi::IndexEntry::kSize * std::uint64_t{last.entryCount});
        in.totals = scanner_->result().totals;
        return planOrdinaryWriteBack(in, *avi_, tempFile(), plan) ? PlanEnd::Planned : PlanEnd::Failed;
    }

    // The write-back of an AVI 2.0 file, planned over the file as it is.
    PlanEnd planSegments(WritePlan& plan) {
        const MovieScanResult& found = scanner_->result();
        OdmlWriteInput in;
        in.segments = segments_;
        in.scans = found.segmentScans;
        in.oldIndexes = found.oldStdIndexes;
        in.streams = streams_;
        in.chunkIds.assign(found.chunkIds.begin(), found.chunkIds.end());
        in.fileSize = fileSize_;
        in.totals = found.totals;
        in.legacyShift =
            legacyOffsetShift(writerFlags_.legacyOffsetBase(), segments_[0].movieBase, segments_[0].end);
        in.standardKeyFlips = &found.standardKeyFlips;
        return planOdmlWriteBack(in, *avi_, tempFile(), ops_, plan);
    }

    // The temporary index's file; none in a dry run.
    avi::File* tempFile() { return temp_ ? &temp_->file() : nullptr; }

    // A dry run: whether a repair would write anything at all.
    Result reportDryRun(const WritePlan& plan) {
        const auto changes = differences(plan, *avi_);
        if (!changes) return endRun(Result::Failed, Reason::ReadFailed, texts::kReadFailed);
        report_.changed = !changes->empty();
        if (!report_.changed) ops_.log(texts::kAlreadyWhole);
        ops_.progress(100);
        return Result::Completed;
    }

    // ---------------------------------------------------------------------
    // Write.

    // Writes the plan into the file, unless a stop came first. Changes the file.
    Result writeBack(const WritePlan& plan) {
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
        // A file that already held every byte: it was not written, and the
        // log says so before the line that scripts look for, which stays the
        // last.
        if (!report_.changed) ops_.log(texts::kAlreadyWhole);
        if (options_.beforeCompleted) options_.beforeCompleted(report_);
        ops_.log(texts::kCompleted);
        return Result::Completed;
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
                if (const Ending end = saveUndo(*undo, plan, *changes)) return *end;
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

    // Saves what the changes overwrite; the run ends, with nothing written,
    // where that fails.
    Ending saveUndo(UndoRecorder& undo, const WritePlan& plan, const std::vector<Change>& changes) {
        const std::string name = utf8FromPath(undo.path());
        switch (undo.saveBefore(plan, changes, *avi_)) {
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
        return std::nullopt;
    }

    // ---------------------------------------------------------------------
    // Endings.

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

    WindowOps& ops_;
    const std::filesystem::path path_;  // the file the run works on
    const Options& options_;
    avi::FileSystem& fs_;
    Report report_;

    std::optional<avi::FileStatus> opened_;  // the file as it was when opened
    bool changedBeforeWrite_ = false;        // found changed at the first write: nothing written
    std::unique_ptr<avi::File> avi_;
    std::unique_ptr<TempIndex> temp_;
    bool tempMoveLogged_ = false;
    std::uint64_t fileSize_ = 0;

    FileKind kind_ = FileKind::Ordinary;
    std::vector<Segment> segments_;  // AVI 2.0: the RIFF segments found; report_.segments counts them
    std::vector<StreamInfo> streams_;
    WriterFlags writerFlags_;
    std::uint64_t movieBase_ = 0;     // file offset of the first movie list's "movi"
    std::uint32_t recordedSize_ = 0;  // that list's size as found
    std::optional<MovieScanner> scanner_;
};

}  // namespace

Report run(WindowOps& ops, const std::filesystem::path& path, const Options& options) {
    return Run(ops, path, options).execute();
}

}  // namespace tolvane::repair
