// The texts the tool shows, in one place (UTF-8), each in Chinese and in
// English. The Chinese is the text as the tool has always shown it; the
// English is its translation. Translators work on po/en.po and po/zh_CN.po,
// which hold the same texts under the same ids (msgctxt); a test holds the
// two files against this table, so that neither can drift from it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace tolvane::texts {

// The language the texts are shown in. Default is what a user with no
// locale (unset, "C", "POSIX") has always seen: the log, labels and
// tooltips in Chinese, the command line's help, summaries and error lines
// in English. Scripts and tests run there, so it never changes.
enum class Language { Default, Chinese, English };

namespace detail {
inline Language current = Language::Default;
}

// One text in both languages. `id` names it in the translation files. A
// text whose source is English (the command line's own words) shows its
// English in the default language; every other text shows its Chinese.
struct Text {
    const char* id;
    const char* zh;
    const char* en;
    bool englishByDefault = false;

    constexpr const char* in(Language language) const {
        switch (language) {
            case Language::Chinese:
                return zh;
            case Language::English:
                return en;
            case Language::Default:
                break;
        }
        return englishByDefault ? en : zh;
    }
};

// A text of the core and the windows: its Text, and the text in the
// language set (setLanguage below), which its name reads. The names stay
// plain `const char*`s, so that the code logs, fills, compares and joins
// them as it always has, and shows the language chosen at start-up.
struct Slot {
    Text text;
    const char* shown;
};

// TOLVANE_TEXT(<name>, "中文", "English") declares a text under that name.
#define TOLVANE_TEXT(name, zh, en)                                           \
    inline constinit ::tolvane::texts::Slot name##Slot{{#name, zh, en}, zh}; \
    inline const char* const& name = name##Slot.shown

// Labels.
TOLVANE_TEXT(kUnknown, "未知",
             "Unknown");
TOLVANE_TEXT(kZeroLength, "0:0:0",
             "0:0:0");
TOLVANE_TEXT(kAviFile, "AVI文件",
             "AVI file");

// Why the format label says "未知" (its tooltip).
TOLVANE_TEXT(kWhyNoSuchFile, "文件不存在",
             "The file does not exist");
TOLVANE_TEXT(kWhyFolder, "这是一个文件夹,不是文件",
             "This is a folder, not a file");
TOLVANE_TEXT(kWhyNotRegular, "这不是普通文件",
             "This is not a regular file");
TOLVANE_TEXT(kWhyNoPermission, "没有读取该文件的权限",
             "No permission to read the file");
TOLVANE_TEXT(kWhyCannotOpen, "无法打开文件",
             "The file cannot be opened");
TOLVANE_TEXT(kWhyNotAvi, "不是RIFF AVI文件",
             "Not a RIFF AVI file");
TOLVANE_TEXT(kWhyUnreadableHeader, "无法读取文件头(文件太短或读取出错)",
             "The file header cannot be read (the file is too short, or a read failed)");
// Not an AVI file, but its movie data survives: 修复 rebuilds it.
TOLVANE_TEXT(kWhyHeaderLost, "文件头已丢失,可用同一设备录制的完好AVI文件作为参考重建",
             "The file header is lost; a good AVI file recorded by the same device can serve as the reference to "
             "rebuild it");

// The dialogs of a rebuild: the reference recording, then the new file
// ("{}" takes the damaged file's name without its extension).
TOLVANE_TEXT(kChooseReference, "选择同一设备录制的完好AVI文件作为参考",
             "Choose a good AVI file recorded by the same device as the reference");
TOLVANE_TEXT(kSaveRebuilt, "保存重建的文件",
             "Save the rebuilt file");
TOLVANE_TEXT(kRebuiltName, "{}_fixed.avi",
             "{}_fixed.avi");

// The window's log: the first line of each run names its file; a close
// asked for while the file is being written waits for the write to end.
TOLVANE_TEXT(kRunFile, "文件:{}",
             "File: {}");
TOLVANE_TEXT(kCloseAfterWrite, "正在写入文件,写完后关闭窗口",
             "Writing the file; the window closes when the write is done");

// Repair log.
TOLVANE_TEXT(kCannotOpen, "无法打开文件",
             "Cannot open the file");
TOLVANE_TEXT(kWriteProtected, "文件是写保护的",
             "The file is write-protected");
TOLVANE_TEXT(kCannotCreateTemp, "无法创建临时文件",
             "Cannot create the temporary file");
TOLVANE_TEXT(kFileChanged, "文件在修复期间被改动,未写入任何数据",
             "The file was changed during the repair; nothing written");

// Repair log about the undo file ("{}" takes its path), which only the
// command line asks for.
TOLVANE_TEXT(kUndoSaved, "修复前的原始数据已保存到{}",
             "The original data was saved to {} before the repair");
TOLVANE_TEXT(kUndoExists, "撤销文件{}已存在,未写入任何数据",
             "The undo file {} already exists; nothing written");
TOLVANE_TEXT(kUndoUnwritable, "无法写入撤销文件{},未写入任何数据",
             "Cannot write the undo file {}; nothing written");

// Repair log of a repair into a new file ("{}" takes its path): the file
// named is only read, its copy is repaired.
TOLVANE_TEXT(kToNewFile, "修复结果写入新文件{},原文件不会被改动",
             "The repair is written to the new file {}; the original file is left unchanged");
TOLVANE_TEXT(kOutputExists, "{}已存在,未写入任何数据",
             "{} already exists; nothing written");
TOLVANE_TEXT(kOutputUnwritable, "无法创建新文件{},未写入任何数据",
             "Cannot create the new file {}; nothing written");
TOLVANE_TEXT(kCopyFailed, "复制到新文件{}失败,已将其删除",
             "Copying to the new file {} failed; it was removed");
TOLVANE_TEXT(kOutputRemoved, "修复未完成,已删除新文件{}",
             "The repair did not complete; the new file {} was removed");

// Rebuild log ("{}" takes a path, a number, or what did not fit).
TOLVANE_TEXT(kOwnHeaderUsed, "文件自身的文件头可用,使用它,未使用参考文件",
             "The file's own header is usable and is used; the reference file is not");
TOLVANE_TEXT(kReferenceUsed, "文件头已丢失,使用参考文件{}的文件头",
             "The file header is lost; using the header of the reference file {}");
TOLVANE_TEXT(kReferenceMismatch, "参考文件与该文件不符:{}",
             "The reference file does not fit this file: {}");
TOLVANE_TEXT(kReferenceUnusable, "参考文件{}无法使用:{}",
             "The reference file {} cannot be used: {}");
TOLVANE_TEXT(kNoChunksFound, "文件中未找到连续的视频数据块",
             "No chain of video chunks found in the file");
TOLVANE_TEXT(kRebuildTooLarge, "重建结果将超过{}个RIFF段,无法写入,未写入任何数据",
             "The rebuilt file would take more than {} RIFF segments and cannot be written; nothing written");
TOLVANE_TEXT(kSegmentsWritten, "结果超过1GB,按AVI 2.0格式写入{}个RIFF段",
             "The result exceeds 1 GB; written as AVI 2.0 in {} RIFF segments");
TOLVANE_TEXT(kChunksRecovered, "共恢复{}个数据块",
             "{} chunks recovered");
TOLVANE_TEXT(kFirstChunkAt, "从偏移{}处的数据块开始恢复",
             "Recovering from the chunk at offset {}");

// Repair log about the temporary index ("{}" takes a path). An existing
// file under its name that is not the user's own to overwrite is left
// alone, and the run writes nothing.
TOLVANE_TEXT(kTempLocked, "另一个修复正在使用临时文件{},请等它结束后再试",
             "Another repair is using the temporary file {}; try again when it has finished");
TOLVANE_TEXT(kTempSymlink, "临时文件{}是符号链接,未写入任何数据",
             "The temporary file {} is a symbolic link; nothing written");
TOLVANE_TEXT(kTempNotRegular, "临时文件{}不是普通文件,未写入任何数据",
             "The temporary file {} is not a regular file; nothing written");
TOLVANE_TEXT(kTempOtherOwner, "临时文件{}属于其他用户,未写入任何数据",
             "The temporary file {} belongs to another user; nothing written");
TOLVANE_TEXT(kTempHardLinked, "临时文件{}另有硬链接,未写入任何数据",
             "The temporary file {} has other hard links; nothing written");
TOLVANE_TEXT(kTempIsTheFile, "临时文件{}就是要修复的文件,未写入任何数据",
             "The temporary file {} is the file being repaired; nothing written");
TOLVANE_TEXT(kTempMoved, "当前目录无法存放临时文件,改用{}",
             "The current directory cannot hold the temporary file; using {}");
TOLVANE_TEXT(kTempNowhere, "无法创建临时文件(已尝试:{})",
             "Cannot create the temporary file (tried: {})");
TOLVANE_TEXT(kFormatError, "文件格式错误",
             "File format error");
TOLVANE_TEXT(kStarting, "开始修复文件,请稍候...",
             "Starting the repair, please wait...");
TOLVANE_TEXT(kUserStopped, "用户中断了文件修复",
             "The repair was stopped by the user");
// A damaged spot: kBadDataAt, the frame number, kFrameSuffix.
TOLVANE_TEXT(kBadDataAt, "发现错误数据在第", "Damaged data found (frame ");
TOLVANE_TEXT(kFrameSuffix, "帧", ")");
TOLVANE_TEXT(kCompleted, "文件修复完成",
             "Repair complete");
// The file already held every byte a repair would give it: nothing written.
TOLVANE_TEXT(kAlreadyWhole, "文件完好,无需修复",
             "The file is whole; no repair needed");
TOLVANE_TEXT(kWriteFailed, "写入文件失败",
             "Writing the file failed");
TOLVANE_TEXT(kTooLarge, "文件大于4GB,无法修复",
             "The file is larger than 4 GB and cannot be repaired");
TOLVANE_TEXT(kMultiSegment, "不支持多段AVI 2.0文件",
             "Multi-segment AVI 2.0 files are not supported");
// A "RIFF" behind the old "idx1" that no size in front of it leads to, and
// that is no segment the repair can scan: the new index would overwrite it.
TOLVANE_TEXT(kHiddenSegment, "旧idx1索引之后的偏移{}处另有一个RIFF段,新索引会覆盖它,未写入任何数据",
             "Another RIFF segment lies at offset {} behind the old idx1 index, and the new index would overwrite it; nothing written");
// The writer's own index lists a chunk that is still whole in the file, and
// the new index would lose it (or go over it): nothing is written.
TOLVANE_TEXT(kWouldDropIntact, "新索引会丢弃文件中完好的数据块,未写入任何数据",
             "The new index would drop intact chunks of the file; nothing written");
// A chunk whose type fits no stream, but whose size leads exactly to the
// next chunk: a writer's own, stepped over (said once per run; "{}" takes
// its id, then its offset).
TOLVANE_TEXT(kForeignChunk, "跳过未知类型的数据块{}(偏移{})",
             "Skipping chunk {} of unknown type (offset {})");
TOLVANE_TEXT(kReadFailed, "读取文件失败",
             "Reading the file failed");
TOLVANE_TEXT(kNoMovieList, "未找到movi数据",
             "No movi data found");
TOLVANE_TEXT(kOutOfMemory, "内存不足",
             "Out of memory");

// Repair log of AVI 2.0 files of several segments ("{}" takes a number; a
// segment or stream number counts from 1 for the segment, from 0 for the
// stream, as the chunk ids "00dc", "01wb" name them).
TOLVANE_TEXT(kSegmentsFound, "AVI 2.0文件,共{}段",
             "AVI 2.0 file with {} segments");
TOLVANE_TEXT(kDamageInSegment, "该错误数据位于第{}段",
             "The damaged data is in segment {}");
TOLVANE_TEXT(kStdIndexInPlace, "第{}段流{}的标准索引写在原索引处(偏移{})",
             "The standard index of segment {}, stream {} was written in place of the old index (offset {})");
TOLVANE_TEXT(kStdIndexAppended, "第{}段流{}的标准索引追加在文件末尾(偏移{})",
             "The standard index of segment {}, stream {} was appended to the end of the file (offset {})");
TOLVANE_TEXT(kSuperIndexWritten, "流{}的超级索引写在偏移{}处",
             "The super index of stream {} was written at offset {}");
TOLVANE_TEXT(kSuperIndexTooSmall, "流{}的超级索引空间不足,未写入任何数据",
             "The super index of stream {} does not fit its space; nothing written");
TOLVANE_TEXT(kIndexesTooLarge, "新索引超出4GB的大小限制,未写入任何数据",
             "The new indexes would exceed the 4 GB size limit; nothing written");
TOLVANE_TEXT(kLegacyIndexWritten, "第1段的idx1索引写在偏移{}处",
             "The idx1 index of segment 1 was written at offset {}");
TOLVANE_TEXT(kLegacyIndexKept, "第1段的新idx1索引放不下(下一段紧随其后),保留原索引",
             "The new idx1 index of segment 1 does not fit (the next segment follows at once); the old index is kept");
TOLVANE_TEXT(kHiddenSegmentFound, "第{}段在偏移{}处找到(其前的大小有误)",
             "Segment {} found at offset {} (the size in front of it is wrong)");
TOLVANE_TEXT(kRiffSizeCorrected, "第{}段的RIFF大小已更正为{}",
             "The RIFF size of segment {} was corrected to {}");
TOLVANE_TEXT(kMovieSizeCorrected, "第{}段的movi列表大小已更正为{}",
             "The movi list size of segment {} was corrected to {}");

// The window's own words: its title, the captions in front of the two
// labels, the buttons and their tooltips (the Win32 window takes them from
// here; the Qt window has the same words in its Qt Linguist files).
TOLVANE_TEXT(kAppTitle, "AVI文件修复工具",
             "AVI File Repair Tool");
TOLVANE_TEXT(kFormatCaption, "文件格式:",
             "Format:");
TOLVANE_TEXT(kLengthCaption, "长度:",
             "Length:");
TOLVANE_TEXT(kRepairButton, "修复",
             "Repair");
TOLVANE_TEXT(kStopButton, "停止",
             "Stop");
TOLVANE_TEXT(kBrowseHint, "浏览",
             "Browse");
TOLVANE_TEXT(kRepairHint, "修复文件错误",
             "Repair the file's errors");
TOLVANE_TEXT(kStopHint, "中断执行",
             "Stop the repair");

// Every text above: what setLanguage sets, and what the tests hold against
// the translations.
inline Slot* const kAll[] = {
    &kUnknownSlot,
    &kZeroLengthSlot,
    &kAviFileSlot,
    &kWhyNoSuchFileSlot,
    &kWhyFolderSlot,
    &kWhyNotRegularSlot,
    &kWhyNoPermissionSlot,
    &kWhyCannotOpenSlot,
    &kWhyNotAviSlot,
    &kWhyUnreadableHeaderSlot,
    &kWhyHeaderLostSlot,
    &kChooseReferenceSlot,
    &kSaveRebuiltSlot,
    &kRebuiltNameSlot,
    &kRunFileSlot,
    &kCloseAfterWriteSlot,
    &kCannotOpenSlot,
    &kWriteProtectedSlot,
    &kCannotCreateTempSlot,
    &kFileChangedSlot,
    &kUndoSavedSlot,
    &kUndoExistsSlot,
    &kUndoUnwritableSlot,
    &kToNewFileSlot,
    &kOutputExistsSlot,
    &kOutputUnwritableSlot,
    &kCopyFailedSlot,
    &kOutputRemovedSlot,
    &kOwnHeaderUsedSlot,
    &kReferenceUsedSlot,
    &kReferenceMismatchSlot,
    &kReferenceUnusableSlot,
    &kNoChunksFoundSlot,
    &kRebuildTooLargeSlot,
    &kSegmentsWrittenSlot,
    &kChunksRecoveredSlot,
    &kFirstChunkAtSlot,
    &kTempLockedSlot,
    &kTempSymlinkSlot,
    &kTempNotRegularSlot,
    &kTempOtherOwnerSlot,
    &kTempHardLinkedSlot,
    &kTempIsTheFileSlot,
    &kTempMovedSlot,
    &kTempNowhereSlot,
    &kFormatErrorSlot,
    &kStartingSlot,
    &kUserStoppedSlot,
    &kBadDataAtSlot,
    &kFrameSuffixSlot,
    &kCompletedSlot,
    &kAlreadyWholeSlot,
    &kWriteFailedSlot,
    &kTooLargeSlot,
    &kMultiSegmentSlot,
    &kHiddenSegmentSlot,
    &kWouldDropIntactSlot,
    &kForeignChunkSlot,
    &kReadFailedSlot,
    &kNoMovieListSlot,
    &kOutOfMemorySlot,
    &kSegmentsFoundSlot,
    &kDamageInSegmentSlot,
    &kStdIndexInPlaceSlot,
    &kStdIndexAppendedSlot,
    &kSuperIndexWrittenSlot,
    &kSuperIndexTooSmallSlot,
    &kIndexesTooLargeSlot,
    &kLegacyIndexWrittenSlot,
    &kLegacyIndexKeptSlot,
    &kHiddenSegmentFoundSlot,
    &kRiffSizeCorrectedSlot,
    &kMovieSizeCorrectedSlot,
    &kAppTitleSlot,
    &kFormatCaptionSlot,
    &kLengthCaptionSlot,
    &kRepairButtonSlot,
    &kStopButtonSlot,
    &kBrowseHintSlot,
    &kRepairHintSlot,
    &kStopHintSlot,
};

// Shows every text in `language` from now on. Called by a program's main
// (or the command line's run) before any run, never during one.
inline void setLanguage(Language language) {
    detail::current = language;
    for (Slot* slot : kAll) slot->shown = slot->text.in(language);
}
inline Language language() { return detail::current; }

// Fills each "{}" in a log text, in order, with the next piece of text.
inline std::string fill(const char* text, std::initializer_list<std::string> pieces) {
    std::string out(text);
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        at = out.find("{}", at);
        if (at == std::string::npos) break;
        out.replace(at, 2, piece);
        at += piece.size();
    }
    return out;
}

// The same with numbers.
inline std::string fill(const char* text, std::initializer_list<std::uint64_t> numbers) {
    std::string out(text);
    std::size_t at = 0;
    for (std::uint64_t n : numbers) {
        at = out.find("{}", at);
        if (at == std::string::npos) break;
        const std::string digits = std::to_string(n);
        out.replace(at, 2, digits);
        at += digits.size();
    }
    return out;
}

}  // namespace tolvane::texts
