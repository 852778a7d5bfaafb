#include "inspect/inspect.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>

#include "avi/file.h"
#include "avi/fourcc.h"
#include "avi/header_walk.h"
#include "avi/layout.h"
#include "core/paths.h"
#include "core/texts.h"
#include "rebuild/movie_start.h"
#include "repair/streams.h"

namespace tolvane::inspect {

bool hasAviExtension(const std::string& name) {
    if (name.size() < 3) return false;
    std::string tail = name.substr(name.size() - 3);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == "avi";
}

std::string formatLength(std::uint32_t length, std::uint32_t scale, std::uint32_t rate) {
    const std::uint64_t seconds = static_cast<std::uint64_t>(length) * scale / rate;
    return std::to_string(seconds / 3600) + ":" + std::to_string((seconds / 60) % 60) + ":" +
           std::to_string(seconds % 60);
}

namespace {

// Why a file could not be opened for reading, in the user's words.
const char* cannotOpenReason(avi::OpenError why) {
    switch (why) {
        case avi::OpenError::NotFound:
            return texts::kWhyNoSuchFile;
        case avi::OpenError::Directory:
            return texts::kWhyFolder;
        case avi::OpenError::NotRegular:
            return texts::kWhyNotRegular;
        case avi::OpenError::NoPermission:
            return texts::kWhyNoPermission;
        case avi::OpenError::None:
        case avi::OpenError::NotOwn:  // only undo's own reads refuse links and others' files
        case avi::OpenError::Other:
            break;
    }
    return texts::kWhyCannotOpen;
}

}  // namespace

bool headerLost(avi::File& file) {
    std::uint8_t head[4] = {};
    if (file.seek(0) && file.read(head, 4) == 4 && std::memcmp(head, "RIFF", 4) == 0) return false;
    // Any stream number counts: which streams there are is the reference's to say.
    return rebuild::firstChunk(
               file, file.size(), repair::kMaxStreams, [] { return true; }, kLostHeaderSearch)
        .has_value();
}

Outcome run(WindowOps& ops, const std::filesystem::path& path, avi::OpenError* openError, bool* lost) {
    if (lost) *lost = false;
    if (!hasAviExtension(utf8FromPath(path))) return Outcome::NameNotAvi;

    avi::OpenError why = avi::OpenError::None;
    auto file = avi::FileSystem::real().open(path, avi::OpenMode::Read, &why);
    if (!file) {
        if (openError) *openError = why;
        ops.showFormat(texts::kUnknown);
        ops.showFormatReason(cannotOpenReason(why));
        ops.showLength(texts::kZeroLength);
        ops.enableRepair(false);
        return Outcome::CannotOpen;
    }

    std::uint8_t form[4];
    const bool readable = file->seek(avi::kFormTypeOffset) && file->read(form, 4) == 4;
    if (!readable || !avi::formTypeIsAvi(form)) {
        // The movie data may have outlived the header: then the file can be
        // rebuilt from a reference recording, and the repair button is for that.
        const bool rebuildable = headerLost(*file);
        if (lost) *lost = rebuildable;
        ops.showFormat(texts::kUnknown);
        ops.showFormatReason(rebuildable ? texts::kWhyHeaderLost
                             : readable  ? texts::kWhyNotAvi
                                         : texts::kWhyUnreadableHeader);
        ops.showLength(texts::kZeroLength);
        if (rebuildable) ops.enableRepair(true);
        return Outcome::NotAviForm;
    }

    // Only the first video stream counts: "vids", or "iavs" (interleaved
    // DV, picture and sound in one stream, whose frames give the length).
    std::optional<avi::StreamHeaderBlock> video;
    avi::walkStreamLists(*file, [&](const avi::StreamList& list) {
        if (!list.block.typeIs("vids") && !list.block.typeIs("iavs")) return true;
        video = list.block;
        return false;
    });
    if (!video) return Outcome::NoVideoStream;
    // A rate of zero gives no length; such a header tells us nothing we could
    // use later either, so the window keeps what it showed.
    if (video->rate() == 0) return Outcome::ZeroRate;

    ops.showFormat(texts::kAviFile);
    ops.showFormatReason("");
    ops.showLength(formatLength(video->length(), video->scale(), video->rate()));
    ops.enableRepair(true);
    ops.vscale = video->scale();
    ops.vrate = video->rate();
    return Outcome::Shown;
}

}  // namespace tolvane::inspect
