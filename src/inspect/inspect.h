// The inspection that runs whenever the file name changes: is the named file
// an AVI file, and how long does its video last?
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "avi/file.h"
#include "core/window_ops.h"

namespace tolvane::inspect {

enum class Outcome {
    NameNotAvi,     // name does not end in "avi": nothing opened, window untouched
    CannotOpen,     // "未知", "0:0:0", repair disabled
    NotAviForm,     // "未知", "0:0:0", repair button left as it was
    NoVideoStream,  // window left exactly as it was
    ZeroRate,       // video header with dwRate 0: window and fields left as they were
    Shown,          // "AVI文件", length shown, repair enabled, vscale/vrate stored
};

// Reads the file at `path` (never writes it) and updates the window as the
// outcome says. For CannotOpen, `openError` (if given) receives why.
Outcome run(WindowOps& ops, const std::filesystem::path& path, avi::OpenError* openError = nullptr);

// "H:M:S" without leading zeros for dwLength * dwScale / dwRate seconds.
// dwRate must not be zero.
std::string formatLength(std::uint32_t length, std::uint32_t scale, std::uint32_t rate);

// The extension test: the last three bytes of the name, lower-cased, are "avi".
bool hasAviExtension(const std::string& name);

}  // namespace tolvane::inspect
