// The texts the tool shows, in one place (UTF-8).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace tolvane::texts {

// Labels.
inline constexpr const char* kUnknown = "未知";
inline constexpr const char* kZeroLength = "0:0:0";
inline constexpr const char* kAviFile = "AVI文件";

// Why the format label says "未知" (its tooltip).
inline constexpr const char* kWhyNoSuchFile = "文件不存在";
inline constexpr const char* kWhyFolder = "这是一个文件夹,不是文件";
inline constexpr const char* kWhyNotRegular = "这不是普通文件";
inline constexpr const char* kWhyNoPermission = "没有读取该文件的权限";
inline constexpr const char* kWhyCannotOpen = "无法打开文件";
inline constexpr const char* kWhyNotAvi = "不是RIFF AVI文件";
inline constexpr const char* kWhyUnreadableHeader = "无法读取文件头(文件太短或读取出错)";
// Not an AVI file, but its movie data survives: 修复 rebuilds it.
inline constexpr const char* kWhyHeaderLost = "文件头已丢失,可用同一设备录制的完好AVI文件作为参考重建";

// The dialogs of a rebuild: the reference recording, then the new file
// ("{}" takes the damaged file's name without its extension).
inline constexpr const char* kChooseReference = "选择同一设备录制的完好AVI文件作为参考";
inline constexpr const char* kSaveRebuilt = "保存重建的文件";
inline constexpr const char* kRebuiltName = "{}_fixed.avi";

// The window's log: the first line of each run names its file; a close
// asked for while the file is being written waits for the write to end.
inline constexpr const char* kRunFile = "文件:{}";
inline constexpr const char* kCloseAfterWrite = "正在写入文件,写完后关闭窗口";

// Repair log.
inline constexpr const char* kCannotOpen = "无法打开文件";
inline constexpr const char* kWriteProtected = "文件是写保护的";
inline constexpr const char* kCannotCreateTemp = "无法创建临时文件";
inline constexpr const char* kFileChanged = "文件在修复期间被改动,未写入任何数据";

// Repair log about the undo file ("{}" takes its path), which only the
// command line asks for.
inline constexpr const char* kUndoSaved = "修复前的原始数据已保存到{}";
inline constexpr const char* kUndoExists = "撤销文件{}已存在,未写入任何数据";
inline constexpr const char* kUndoUnwritable = "无法写入撤销文件{},未写入任何数据";

// Repair log of a repair into a new file ("{}" takes its path): the file
// named is only read, its copy is repaired.
inline constexpr const char* kToNewFile = "修复结果写入新文件{},原文件不会被改动";
inline constexpr const char* kOutputExists = "{}已存在,未写入任何数据";
inline constexpr const char* kOutputUnwritable = "无法创建新文件{},未写入任何数据";
inline constexpr const char* kCopyFailed = "复制到新文件{}失败,已将其删除";
inline constexpr const char* kOutputRemoved = "修复未完成,已删除新文件{}";

// Rebuild log ("{}" takes a path, a number, or what did not fit).
inline constexpr const char* kOwnHeaderUsed = "文件自身的文件头可用,使用它,未使用参考文件";
inline constexpr const char* kReferenceUsed = "文件头已丢失,使用参考文件{}的文件头";
inline constexpr const char* kReferenceMismatch = "参考文件与该文件不符:{}";
inline constexpr const char* kReferenceUnusable = "参考文件{}无法使用:{}";
inline constexpr const char* kNoChunksFound = "文件中未找到连续的视频数据块";
inline constexpr const char* kRebuildTooLarge = "重建结果将超过{}个RIFF段,无法写入,未写入任何数据";
inline constexpr const char* kSegmentsWritten = "结果超过1GB,按AVI 2.0格式写入{}个RIFF段";
inline constexpr const char* kChunksRecovered = "共恢复{}个数据块";
inline constexpr const char* kFirstChunkAt = "从偏移{}处的数据块开始恢复";

// Repair log about the temporary index ("{}" takes a path). An existing
// file under its name that is not the user's own to overwrite is left
// alone, and the run writes nothing.
inline constexpr const char* kTempLocked = "另一个修复正在使用临时文件{},请等它结束后再试";
inline constexpr const char* kTempSymlink = "临时文件{}是符号链接,未写入任何数据";
inline constexpr const char* kTempNotRegular = "临时文件{}不是普通文件,未写入任何数据";
inline constexpr const char* kTempOtherOwner = "临时文件{}属于其他用户,未写入任何数据";
inline constexpr const char* kTempHardLinked = "临时文件{}另有硬链接,未写入任何数据";
inline constexpr const char* kTempIsTheFile = "临时文件{}就是要修复的文件,未写入任何数据";
inline constexpr const char* kTempMoved = "当前目录无法存放临时文件,改用{}";
inline constexpr const char* kTempNowhere = "无法创建临时文件(已尝试:{})";
inline constexpr const char* kFormatError = "文件格式错误";
inline constexpr const char* kStarting = "开始修复文件,请稍候...";
inline constexpr const char* kUserStopped = "用户中断了文件修复";
inline constexpr const char* kBadDataAt = "发现错误数据在第";
inline constexpr const char* kFrameSuffix = "帧";
inline constexpr const char* kCompleted = "文件修复完成";
// The file already held every byte a repair would give it: nothing written.
inline constexpr const char* kAlreadyWhole = "文件完好,无需修复";
inline constexpr const char* kWriteFailed = "写入文件失败";
inline constexpr const char* kTooLarge = "文件大于4GB,无法修复";
inline constexpr const char* kMultiSegment = "不支持多段AVI 2.0文件";
// A "RIFF" behind the old "idx1" that no size in front of it leads to, and
// that is no segment the repair can scan: the new index would overwrite it.
inline constexpr const char* kHiddenSegment =
    "旧idx1索引之后的偏移{}处另有一个RIFF段,新索引会覆盖它,未写入任何数据";
// The writer's own index lists a chunk that is still whole in the file, and
// the new index would lose it (or go over it): nothing is written.
inline constexpr const char* kWouldDropIntact = "新索引会丢弃文件中完好的数据块,未写入任何数据";
// A chunk whose type fits no stream, but whose size leads exactly to the
// next chunk: a writer's own, stepped over (said once per run; "{}" takes
// its id, then its offset).
inline constexpr const char* kForeignChunk = "跳过未知类型的数据块{}(偏移{})";
inline constexpr const char* kReadFailed = "读取文件失败";
inline constexpr const char* kNoMovieList = "未找到movi数据";
inline constexpr const char* kOutOfMemory = "内存不足";

// Repair log of AVI 2.0 files of several segments ("{}" takes a number; a
// segment or stream number counts from 1 for the segment, from 0 for the
// stream, as the chunk ids "00dc", "01wb" name them).
inline constexpr const char* kSegmentsFound = "AVI 2.0文件,共{}段";
inline constexpr const char* kDamageInSegment = "该错误数据位于第{}段";
inline constexpr const char* kStdIndexInPlace = "第{}段流{}的标准索引写在原索引处(偏移{})";
inline constexpr const char* kStdIndexAppended = "第{}段流{}的标准索引追加在文件末尾(偏移{})";
inline constexpr const char* kSuperIndexWritten = "流{}的超级索引写在偏移{}处";
inline constexpr const char* kSuperIndexTooSmall = "流{}的超级索引空间不足,未写入任何数据";
inline constexpr const char* kIndexesTooLarge = "新索引超出4GB的大小限制,未写入任何数据";
inline constexpr const char* kLegacyIndexWritten = "第1段的idx1索引写在偏移{}处";
inline constexpr const char* kLegacyIndexKept = "第1段的新idx1索引放不下(下一段紧随其后),保留原索引";
inline constexpr const char* kHiddenSegmentFound = "第{}段在偏移{}处找到(其前的大小有误)";
inline constexpr const char* kRiffSizeCorrected = "第{}段的RIFF大小已更正为{}";
inline constexpr const char* kMovieSizeCorrected = "第{}段的movi列表大小已更正为{}";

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
