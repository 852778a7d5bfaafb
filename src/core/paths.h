// UTF-8 text from the front ends to a file-system path and back, the same on
// every platform (on Windows a narrow string would be taken in the ANSI code
// page).
#pragma once

#include <filesystem>
#include <string>

namespace tolvane {

inline std::filesystem::path pathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace tolvane
