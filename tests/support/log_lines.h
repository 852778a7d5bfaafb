// The repair's log lines as a user reads them, spelled out here rather than
// taken from the code under test, so that a changed text fails the tests.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane::test {

inline const std::string kStart = "开始修复文件,请稍候...";
inline const std::string kDone = "文件修复完成";
// A repair that found nothing to change says so just before kDone.
inline const std::string kWhole = "文件完好,无需修复";
inline const std::string kStopped = "用户中断了文件修复";

// "Bad data found at frame N".
inline std::string damageLine(std::uint32_t frame) {
    return "发现错误数据在第" + std::to_string(frame) + "帧";
}

}  // namespace tolvane::test
