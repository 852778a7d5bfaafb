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
    NotAviForm,     // "未知", "0:0:0", repair button left as it was; enabled
                    // where the header is lost but movie chunks survive
    NoVideoStream,  // window left exactly as it was
    ZeroRate,       // video header with dwRate 0: window and fields left as they were
    Shown,          // "AVI文件", length shown, repair enabled, vscale/vrate stored
};

// Reads the file at `path` (never writes it) and updates the window as the
// outcome says. For CannotOpen, `openError` (if given) receives why.
// `headerLost` (if given) receives whether the file is a recording whose
// header is lost (see headerLost below): then NotAviForm, the reason says
// so, and the repair is enabled, for a rebuild from a reference recording.
Outcome run(WindowOps& ops, const std::filesystem::path& path, avi::OpenError* openError = nullptr,
            bool* headerLost = nullptr);

// How far from its start a file is searched for movie chunks, for the
// inspection's test of a lost header: a damaged header of a few KiB, or a
// carved fragment that begins inside a chunk, leaves the first chain of
// chunks well inside this.
inline constexpr std::uint64_t kLostHeaderSearch = std::uint64_t{4} << 20;

// Whether `file` is a recording whose header is lost: its first bytes are
// no RIFF header (a RIFF file of another form type has a header of its
// own), yet within its first kLostHeaderSearch bytes lies a surviving
// "LIST movi" header or a chain of chunk headers ("##dc", "##db", "##wb",
// "##__") each leading to the next.
bool headerLost(avi::File& file);

// "H:M:S" without leading zeros for dwLength * dwScale / dwRate seconds.
// dwRate must not be zero.
std::string formatLength(std::uint32_t length, std::uint32_t scale, std::uint32_t rate);

// The extension test: the last three bytes of the name, lower-cased, are "avi".
bool hasAviExtension(const std::string& name);

}  // namespace tolvane::inspect
