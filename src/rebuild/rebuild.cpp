// The rebuild, read top to bottom in run():
//
//   own header   the file's own, where it is readable: a repair into a new file
//   reference    its stream lists, without its own indexes
//   first chunk  where the file's movie data can be believed to begin
//   fit          the reference's streams against the file's first chunks
//   new file     the reference's header, a movie list, the file's bytes
//   repair       the new file, in place, by the ordinary run
//
// A check runs the same steps over the new file as it would be, without
// making it: the repair's dry run reads the header from memory and the
// movie data from the file.
#include "rebuild/rebuild.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "avi/endian.h"
#include "avi/fourcc.h"
#include "avi/header_walk.h"
#include "avi/layout.h"
#include "core/paths.h"
#include "core/texts.h"
#include "rebuild/movie_start.h"
#include "repair/keyframe.h"

namespace tolvane::rebuild {

namespace {

using Bytes = std::vector<std::uint8_t>;
using repair::Reason;
using repair::Report;
using repair::Result;

// A header list larger than this is no header any recorder writes.
constexpr std::uint32_t kMaxHeaderList = 1u << 20;
// The chunks whose types and data are held against the reference.
constexpr unsigned kFitChunks = 64;
// The movie data a rebuild takes in one RIFF chunk of at most 1 GiB,
// leaving 64 MiB for the header and the index.
constexpr std::uint64_t kMaxMovieData = (std::uint64_t{1} << 30) - (std::uint64_t{64} << 20);

struct StreamRef {
    std::uint8_t type[4] = {};         // fccType: "vids", "auds", "iavs", ...
    std::uint8_t handler[4] = {};      // fccHandler
    std::uint8_t compression[4] = {};  // video: biCompression
    std::uint16_t formatTag = 0;       // audio: wFormatTag
    std::uint16_t blockAlign = 0;      // audio: nBlockAlign
    Bytes list;                        // the "strl" list as the new file takes it
};

struct Reference {
    Bytes mainHeader;  // "avih" data
    std::vector<StreamRef> streams;
};

bool typeIs(const std::uint8_t* fourcc, const char* code) { return std::memcmp(fourcc, code, 4) == 0; }

void append(Bytes& out, const void* data, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), b, b + n);
}

void appendChunk(Bytes& out, const char* id, const std::uint8_t* data, std::uint32_t size) {
    std::uint8_t header[8];
    std::memcpy(header, id, 4);
    avi::putU32(header + 4, size);
    append(out, header, 8);
    append(out, data, size);
    if (size & 1) out.push_back(0);
}

// The reference's header list: its main header and its stream lists, each
// with "strh", "strf", "strd" and "strn" (and what else the writer put
// there) but without "indx" or filler: its own indexes describe its own
// movie data. The stream lengths are left 0 for the repair to count.
std::optional<Reference> readReference(avi::File& ref, std::string& why) {
    std::uint8_t head[24];
    if (!ref.seek(0) || ref.read(head, sizeof head) != sizeof head || !typeIs(head, "RIFF") ||
        !typeIs(head + 8, "AVI ") || !typeIs(head + 12, "LIST") || !typeIs(head + 20, "hdrl")) {
        why = "not an AVI file with a header list";
        return std::nullopt;
    }
    const std::uint32_t listSize = avi::getU32(head + 16);
    if (listSize < 4 + 8 + 56 || listSize > kMaxHeaderList || 20 + std::uint64_t{listSize} > ref.size()) {
        why = "its header list is damaged";
        return std::nullopt;
    }
    Bytes list(listSize - 4);
    if (ref.read(list.data(), list.size()) != list.size()) {
        why = "its header list cannot be read";
        return std::nullopt;
    }
    Reference out;
    // Sub-chunks of a list: bounds by subtraction, so no size wraps.
    auto forEach = [](const Bytes& bytes, std::size_t from, std::size_t to, auto&& visit) {
        std::size_t at = from;
        while (to - at >= 8) {
            const std::uint32_t size = avi::getU32(bytes.data() + at + 4);
            if (size > to - at - 8) break;
            visit(at, size);
            at += 8 + static_cast<std::size_t>(avi::padded(size));
            if (at > to) break;
        }
    };
    forEach(list, 0, list.size(), [&](std::size_t at, std::uint32_t size) {
        const std::uint8_t* id = list.data() + at;
        if (typeIs(id, "avih") && size >= 56 && out.mainHeader.empty()) {
            out.mainHeader.assign(id + 8, id + 8 + 56);
        } else if (typeIs(id, "LIST") && size >= 4 && typeIs(id + 8, "strl")) {
            StreamRef stream;
            Bytes body;
            append(body, "strl", 4);
            bool hasHeader = false;
            forEach(list, at + 12, at + 8 + size, [&](std::size_t sub, std::uint32_t subSize) {
                const std::uint8_t* sid = list.data() + sub;
                const std::uint8_t* data = sid + 8;
                if (typeIs(sid, "indx") || typeIs(sid, "JUNK")) return;
                if (typeIs(sid, "strh") && subSize >= 48) {
                    hasHeader = true;
                    std::memcpy(stream.type, data, 4);
                    std::memcpy(stream.handler, data + 4, 4);
                    Bytes strh(data, data + subSize);
                    avi::putU32(strh.data() + avi::StreamHeaderBlock::kLengthAt, 0);
                    appendChunk(body, "strh", strh.data(), subSize);
                    return;
                }
                if (typeIs(sid, "strf") && typeIs(stream.type, "vids") && subSize >= 20)
                    std::memcpy(stream.compression, data + 16, 4);
                if (typeIs(sid, "strf") && typeIs(stream.type, "auds") && subSize >= 14) {
                    stream.formatTag = avi::getU16(data);
                    stream.blockAlign = avi::getU16(data + 12);
                }
                char subId[5] = {};
                std::memcpy(subId, sid, 4);
                appendChunk(body, subId, data, subSize);
            });
            if (!hasHeader) return;
            appendChunk(stream.list, "LIST", body.data(), static_cast<std::uint32_t>(body.size()));
            out.streams.push_back(std::move(stream));
        }
    });
    if (out.mainHeader.empty() || out.streams.empty() || out.streams.size() > repair::kMaxStreams) {
        why = "no main header or no stream list in its header";
        return std::nullopt;
    }
    return out;
}

// The header of the new file: "RIFF" "AVI ", the header list, then the
// movie list's own header, whose data (`movieData` bytes) follows. The
// repair sets the sizes and counts again from what it finds.
Bytes newHeader(const Reference& ref, std::uint64_t movieData) {
    Bytes hdrl;
    append(hdrl, "hdrl", 4);
    Bytes avih = ref.mainHeader;
    avi::putU32(avih.data() + 12, avi::getU32(avih.data() + 12) | 0x10);  // AVIF_HASINDEX
    avi::putU32(avih.data() + 16, 0);                                     // dwTotalFrames
    avi::putU32(avih.data() + 24, static_cast<std::uint32_t>(ref.streams.size()));
    appendChunk(hdrl, "avih", avih.data(), static_cast<std::uint32_t>(avih.size()));
    for (const StreamRef& s : ref.streams) append(hdrl, s.list.data(), s.list.size());
    Bytes out;
    append(out, "RIFF", 4);
    const std::uint64_t movieSize = std::min<std::uint64_t>(4 + movieData, avi::kMax32);
    const std::uint64_t riffSize = std::min<std::uint64_t>(4 + 8 + hdrl.size() + 8 + movieSize, avi::kMax32);
    std::uint8_t n[4];
    avi::putU32(n, static_cast<std::uint32_t>(riffSize));
    append(out, n, 4);
    append(out, "AVI ", 4);
    appendChunk(out, "LIST", hdrl.data(), static_cast<std::uint32_t>(hdrl.size()));
    append(out, "LIST", 4);
    avi::putU32(n, static_cast<std::uint32_t>(movieSize));
    append(out, n, 4);
    append(out, "movi", 4);
    return out;
}

// The video codecs whose chunks can be told by their first bytes.
bool isMjpeg(const std::uint8_t* tag) {
    static const char* const kTags[] = {"MJPG", "mjpg", "AVRn", "avrn", "LJPG", "dmb1", "JPEG", "jpeg"};
    return std::any_of(std::begin(kTags), std::end(kTags), [&](const char* t) { return typeIs(tag, t); });
}
bool isDv(const std::uint8_t* tag) {
    static const char* const kTags[] = {"dvsd", "DVSD", "dv25", "dv50", "dvhd",
                                        "dvsl", "CDVC", "cdvc", "dvcp", "dvc "};
    return std::any_of(std::begin(kTags), std::end(kTags), [&](const char* t) { return typeIs(tag, t); });
}

// Whether the first video chunk's data looks like the reference's codec;
// "" if it does, else what was expected.
std::string codecMismatch(const StreamRef& s, std::span<const std::uint8_t> d, std::uint32_t size) {
    const std::uint8_t* tag = s.compression[0] != 0 ? s.compression : s.handler;
    if (isMjpeg(tag) || isMjpeg(s.handler))
        return d.size() >= 2 && d[0] == 0xFF && d[1] == 0xD8 ? ""
                                                             : "no JPEG start (SOI) in the first video chunk";
    if (isDv(tag) || isDv(s.handler) || typeIs(s.type, "iavs"))
        return d.size() >= 2 && d[0] == 0x1F && d[1] == 0x07 ? "" : "no DV frame in the first video chunk";
    avi::FourCC fourcc;
    std::memcpy(fourcc.s, tag, 4);
    const auto rule = repair::codecRule(fourcc);
    if (!rule) return "";
    const bool startCode = d.size() >= 4 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || (d[2] == 0 && d[3] == 1));
    switch (*rule) {
        case repair::KeyFrameRule::Mpeg4Vop:
            return startCode ? "" : "no MPEG-4 start code in the first video chunk";
        case repair::KeyFrameRule::H264Idr:
        case repair::KeyFrameRule::H264Length1:
        case repair::KeyFrameRule::H264Length2:
        case repair::KeyFrameRule::H264Length4: {
            const bool nalLength = d.size() >= 5 &&
                                   (std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 |
                                    std::uint32_t{d[2]} << 8 | d[3]) <= size - 4 &&
                                   (d[4] & 0x80) == 0;
            return startCode || nalLength ? "" : "no H.264 start code or NAL length in the first video chunk";
        }
        default:
            return "";
    }
}

// Holds the file's first chunks against the reference's streams; "" when
// they fit, else what did not.
std::string misfit(avi::File& file, std::uint64_t start, std::uint64_t fileSize, const Reference& ref) {
    const unsigned anyStream = 100;
    std::uint64_t at = start;
    bool videoSeen = false;
    for (unsigned n = 0; n < kFitChunks; ++n) {
        const auto c = chunkAt(file, at, fileSize, anyStream);
        if (!c) break;
        const unsigned stream = avi::streamNumber(c->id);
        const std::string id(c->id.s, 4);
        if (stream >= ref.streams.size())
            return "chunk " + id + " names stream " + std::to_string(stream) + ", the reference has " +
                   std::to_string(ref.streams.size());
        const StreamRef& s = ref.streams[stream];
        const bool video = avi::isVideoChunk(c->id);
        const bool audio = c->id.s[2] == 'w' && c->id.s[3] == 'b';
        if ((video && !typeIs(s.type, "vids") && !typeIs(s.type, "iavs")) ||
            (audio && !typeIs(s.type, "auds")))
            return "chunk " + id + " does not fit the reference's stream " + std::to_string(stream) + " (" +
                   std::string(reinterpret_cast<const char*>(s.type), 4) + ")";
        if (video && !videoSeen && c->size > 0) {
            videoSeen = true;
            const auto head = file.look(at + 8, std::min<std::uint32_t>(c->size, 64));
            if (std::string why = codecMismatch(s, head, c->size); !why.empty()) return why;
        }
        if (audio && s.formatTag == 1 && s.blockAlign > 0 && c->size % s.blockAlign != 0)
            return "PCM chunk " + id + " of " + std::to_string(c->size) +
                   " bytes is no whole number of blocks of " + std::to_string(s.blockAlign);
        at += 8 + avi::padded(c->size);
    }
    return "";
}

// The new file as it would be, for a check: the header from memory, the
// movie data from the file. Read-only.
class SplicedFile final : public avi::File {
public:
    SplicedFile(Bytes head, std::unique_ptr<avi::File> body, std::uint64_t from)
        : head_(std::move(head)),
          body_(std::move(body)),
          from_(from),
          size_(head_.size() + (body_->size() - from)) {}
    bool seek(std::uint64_t pos) override {
        pos_ = pos;
        eof_ = false;
        return true;
    }
    bool seekRelative(std::int64_t delta) override {
        if (delta < 0 && static_cast<std::uint64_t>(-delta) > pos_) return failed_ = true, false;
        return seek(pos_ + static_cast<std::uint64_t>(delta));
    }
    std::size_t read(void* dst, std::size_t n) override {
        auto* out = static_cast<std::uint8_t*>(dst);
        std::size_t got = 0;
        if (pos_ < head_.size()) {
            got = static_cast<std::size_t>(std::min<std::uint64_t>(n, head_.size() - pos_));
            std::memcpy(out, head_.data() + pos_, got);
        }
        if (got < n && pos_ + got >= head_.size() && pos_ + got < size_) {
            body_->seek(from_ + (pos_ + got - head_.size()));
            got += body_->read(out + got, n - got);
            if (body_->failed()) failed_ = true;
        }
        pos_ += got;
        if (got < n) eof_ = true;
        return got;
    }
    bool eof() const override { return eof_; }
    bool write(const void*, std::size_t) override { return failed_ = true, false; }
    std::uint64_t tell() const override { return pos_; }
    std::uint64_t size() const override { return size_; }
    bool sync() override { return true; }
    bool truncate(std::uint64_t) override { return failed_ = true, false; }
    bool failed() const override { return failed_; }
    bool close() override { return body_->close(); }
    std::optional<avi::FileStatus> status() const override { return body_->status(); }

private:
    Bytes head_;
    std::unique_ptr<avi::File> body_;
    std::uint64_t from_;
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

// The file system a check's dry run reads the new file through: opening
// any name gives the spliced file; nothing can be created.
class SplicedFileSystem final : public avi::FileSystem {
public:
    SplicedFileSystem(avi::FileSystem& inner, std::filesystem::path file, Bytes head, std::uint64_t from)
        : inner_(inner), file_(std::move(file)), head_(std::move(head)), from_(from) {}
    std::unique_ptr<avi::File> open(const std::filesystem::path&, avi::OpenMode mode,
                                    avi::OpenError* why) override {
        if (mode != avi::OpenMode::Read) {
            if (why) *why = avi::OpenError::NoPermission;
            return nullptr;
        }
        auto body = inner_.open(file_, avi::OpenMode::Read, why);
        if (!body) return nullptr;
        return std::make_unique<SplicedFile>(head_, std::move(body), from_);
    }
    std::unique_ptr<avi::File> createLocked(const std::filesystem::path&, const avi::FileStatus*,
                                            avi::TempError* why) override {
        if (why) *why = avi::TempError::Unwritable;
        return nullptr;
    }
    std::unique_ptr<avi::File> createNew(const std::filesystem::path&, avi::CreateError* why) override {
        if (why) *why = avi::CreateError::Unwritable;
        return nullptr;
    }
    std::unique_ptr<avi::File> openOwn(const std::filesystem::path&, avi::OpenError* why) override {
        if (why) *why = avi::OpenError::NoPermission;
        return nullptr;
    }
    bool syncDirectoryOf(const std::filesystem::path&) override { return true; }
    std::optional<avi::FileStatus> statusOf(const std::filesystem::path&) override {
        return inner_.statusOf(file_);
    }
    std::optional<std::filesystem::path> makePrivateDirectory(const std::filesystem::path&) override {
        return std::nullopt;
    }
    bool remove(const std::filesystem::path&) override { return false; }

private:
    avi::FileSystem& inner_;
    std::filesystem::path file_;
    Bytes head_;
    std::uint64_t from_;
};

Report ended(WindowOps& ops, Result result, Reason reason, const std::string& line) {
    if (!line.empty()) ops.log(line);
    Report report;
    report.result = result;
    report.reason = reason;
    report.headerFrom = Report::HeaderFrom::Reference;
    return report;
}

// The file's own header is readable: "AVI " as its form type, and a stream
// list the header walk reaches.
bool ownHeaderReadable(avi::File& file) {
    std::uint8_t head[12];
    if (!file.seek(0) || file.read(head, 12) != 12 || !typeIs(head, "RIFF") || !typeIs(head + 8, "AVI "))
        return false;
    bool any = false;
    avi::walkStreamLists(file, [&](const avi::StreamList&) {
        any = true;
        return false;
    });
    return any;
}

}  // namespace

Report run(WindowOps& ops, const std::filesystem::path& file, const std::filesystem::path& reference,
           const std::filesystem::path& output, const repair::Options& options) {
    avi::FileSystem& fs = options.fileSystem ? *options.fileSystem : avi::FileSystem::real();
    avi::OpenError openWhy = avi::OpenError::None;
    std::unique_ptr<avi::File> in = fs.open(file, avi::OpenMode::Read, &openWhy);
    if (!in) return ended(ops, Result::Failed, repair::openFailureReason(openWhy), texts::kCannotOpen);

    // The file's own header, where it survived, is the one that fits best.
    if (ownHeaderReadable(*in)) {
        in->close();
        ops.log(texts::kOwnHeaderUsed);
        Report report = options.dryRun ? repair::run(ops, file, options)
                                       : repair::runToNewFile(ops, file, output, options);
        report.headerFrom = Report::HeaderFrom::File;
        return report;
    }

    std::unique_ptr<avi::File> refFile = fs.open(reference, avi::OpenMode::Read, &openWhy);
    std::string why = "cannot be opened";
    std::optional<Reference> ref;
    if (refFile) ref = readReference(*refFile, why);
    if (refFile) refFile->close();
    if (!ref)
        return ended(ops, Result::Refused, Reason::ReferenceMismatch,
                     texts::fill(texts::kReferenceUnusable, {utf8FromPath(reference), why}));
    ops.log(texts::fill(texts::kReferenceUsed, {utf8FromPath(reference)}));

    const std::uint64_t fileSize = in->size();
    ops.clearStop();
    const auto pump = [&ops] {
        ops.pumpEvents();
        return !ops.stopRequested();
    };
    // Any stream number opens a chain: one the reference lacks is refused below.
    const auto start = firstChunk(*in, fileSize, repair::kMaxStreams, pump);
    if (ops.stopRequested()) {
        in->close();
        return ended(ops, Result::Stopped, Reason::None, texts::kUserStopped);
    }
    if (!start) {
        in->close();
        return ended(ops, Result::Refused, Reason::NoChunksFound, texts::kNoChunksFound);
    }
    if (const std::string bad = misfit(*in, *start, fileSize, *ref); !bad.empty()) {
        in->close();
        return ended(ops, Result::Refused, Reason::ReferenceMismatch,
                     texts::fill(texts::kReferenceMismatch, {bad}));
    }
    // A RIFF chunk holds at most 1 GiB here (players read no further in
    // one segment); a larger result needs AVI 2.0 segments, which the
    // rebuild does not write yet: refused, nothing created. Room is left
    // for the index behind the movie data.
    if (fileSize - *start > kMaxMovieData) {
        in->close();
        return ended(ops, Result::Refused, Reason::RebuildTooLarge, texts::kRebuildTooLarge);
    }
    ops.log(texts::fill(texts::kFirstChunkAt, {*start}));
    const Bytes head = newHeader(*ref, fileSize - *start);

    if (options.dryRun) {
        in->close();
        SplicedFileSystem spliced(fs, file, head, *start);
        repair::Options dry = options;
        dry.fileSystem = &spliced;
        Report report = repair::run(ops, file, dry);
        report.headerFrom = Report::HeaderFrom::Reference;
        return report;
    }

    // The new file: created exclusively, the header, then the movie data.
    avi::CreateError createWhy = avi::CreateError::None;
    std::unique_ptr<avi::File> out = fs.createNew(output, &createWhy);
    const std::string outName = utf8FromPath(output);
    if (!out) {
        in->close();
        if (createWhy == avi::CreateError::Exists)
            return ended(ops, Result::Refused, Reason::OutputExists,
                         texts::fill(texts::kOutputExists, {outName}));
        return ended(ops, Result::Failed, Reason::OutputUnwritable,
                     texts::fill(texts::kOutputUnwritable, {outName}));
    }
    ops.log(texts::fill(texts::kToNewFile, {outName}));
    bool ok = out->seek(0) && out->write(head.data(), head.size());
    Bytes buffer(std::size_t{1} << 20);
    Reason failure = ok ? Reason::None : Reason::WriteFailed;
    bool stopped = false;
    for (std::uint64_t at = *start; ok && at < fileSize;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), fileSize - at));
        if (!in->seek(at) || in->read(buffer.data(), n) != n) {
            ok = false;
            failure = Reason::ReadFailed;
        } else if (!out->write(buffer.data(), n)) {
            ok = false;
            failure = Reason::WriteFailed;
        } else if (!pump()) {
            ok = false;
            stopped = true;
        }
        at += n;
    }
    const auto made = out->status();
    in->close();
    if (!out->close() || !made) ok = false;
    if (!ok) {
        fs.remove(output);
        if (stopped) return ended(ops, Result::Stopped, Reason::None, texts::kUserStopped);
        ops.log(failure == Reason::ReadFailed ? texts::kReadFailed : texts::kWriteFailed);
        return ended(ops, Result::Failed, failure == Reason::None ? Reason::WriteFailed : failure,
                     texts::fill(texts::kCopyFailed, {outName}));
    }

    repair::Options onCopy = options;
    onCopy.undoPath.reset();
    onCopy.expectedFile = made;
    Report report = repair::run(ops, output, onCopy);
    report.headerFrom = Report::HeaderFrom::Reference;
    if (report.result == Result::Completed) {
        report.output = output;
    } else if (const auto now = fs.statusOf(output); now && now->sameFileAs(*made)) {
        fs.remove(output);
        ops.log(texts::fill(texts::kOutputRemoved, {outName}));
    }
    return report;
}

}  // namespace tolvane::rebuild
