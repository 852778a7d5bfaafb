// The texts the tool shows, in one place (UTF-8).
#pragma once

namespace tolvane::texts {

// Labels.
inline constexpr const char* kUnknown = "未知";
inline constexpr const char* kZeroLength = "0:0:0";
inline constexpr const char* kAviFile = "AVI文件";

// Repair log.
inline constexpr const char* kWriteProtected = "文件是写保护的";
inline constexpr const char* kCannotCreateTemp = "无法创建临时文件";
inline constexpr const char* kFormatError = "文件格式错误";
inline constexpr const char* kStarting = "开始修复文件,请稍候...";
inline constexpr const char* kUserStopped = "用户中断了文件修复";
inline constexpr const char* kBadDataAt = "发现错误数据在第";
inline constexpr const char* kFrameSuffix = "帧";
inline constexpr const char* kCompleted = "文件修复完成";
inline constexpr const char* kWriteFailed = "写入文件失败";
inline constexpr const char* kTooLarge = "文件大于4GB,无法修复";
inline constexpr const char* kMultiSegment = "不支持多段AVI 2.0文件";
inline constexpr const char* kReadFailed = "读取文件失败";
inline constexpr const char* kNoMovieList = "未找到movi数据";
inline constexpr const char* kOutOfMemory = "内存不足";

}  // namespace tolvane::texts
