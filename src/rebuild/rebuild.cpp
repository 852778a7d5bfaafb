// The rebuild, read top to bottom in run():
//
//   own header   the file's own, where it is readable: a repair into a new file
//   reference    its stream lists, without its own indexes
//   first chunk  where the file's movie data can be believed to begin
//   fit          the reference's streams against the file's first chunks
//   layout       one RIFF chunk, or AVI 2.0 segments for a larger result
//   new file     the reference's header, movie lists, the file's bytes
//   repair       the new file, in place, by the ordinary run
//
// A check runs the same steps over the new file as it would be, without
// making it: the repair's dry run reads the headers from memory and the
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
#include "avi/odml.h"
#include "core/paths.h"
#include "core/texts.h"
#include "rebuild/movie_start.h"
#include "rebuild/pieces.h"
#include "rebuild/segment_plan.h"
#include "repair/keyframe.h"
#include "repair/segments.h"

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

struct StreamRef {
    std::uint8_t type[4] = {};         // fccType: "vids", "auds", "iavs", ...
    std::uint8_t handler[4] = {};      // fccHandler
    std::uint8_t compression[4] = {};  // video: biCompression
    std::uint16_t formatTag = 0;       // audio: wFormatTag
    std::uint16_t blockAlign = 0;      // audio: nBlockAlign
    Bytes body;                        // the "strl" list's data as the new file takes it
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
            stream.body = std::move(body);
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
// movie list's own header, whose data (`movieData` bytes) follows, and
// `behind` bytes behind that list in the same RIFF chunk. For AVI 2.0
// (`superEntries` > 0) each stream list ends in a super index "indx" with
// room for that many entries, and "LIST" "odml" "dmlh" follows the stream
// lists. The repair sets the sizes and counts again from what it finds.
Bytes newHeader(const Reference& ref, std::uint64_t movieData, std::uint64_t behind = 0,
                std::uint64_t superEntries = 0) {
    Bytes hdrl;
    append(hdrl, "hdrl", 4);
    Bytes avih = ref.mainHeader;
    avi::putU32(avih.data() + 12, avi::getU32(avih.data() + 12) | 0x10);  // AVIF_HASINDEX
    avi::putU32(avih.data() + 16, 0);                                     // dwTotalFrames
    avi::putU32(avih.data() + 24, static_cast<std::uint32_t>(ref.streams.size()));
    appendChunk(hdrl, "avih", avih.data(), static_cast<std::uint32_t>(avih.size()));
    for (std::size_t n = 0; n < ref.streams.size(); ++n) {
        const StreamRef& s = ref.streams[n];
        Bytes body = s.body;
        if (superEntries > 0) {
            // An empty super index, its entries' room zeroed; it names the
            // chunks its stream's type gives ("00dc", "01wb").
            avi::SuperIndex super;
            const char digits[2] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
            std::memcpy(super.chunkId, digits, 2);
            std::memcpy(super.chunkId + 2, typeIs(s.type, "auds") ? "wb" : typeIs(s.type, "vids") ? "dc" : "db", 2);
            Bytes indx(static_cast<std::size_t>(avi::SuperIndex::dataSize(superEntries)), 0);
            super.encode(indx.data());
            appendChunk(body, "indx", indx.data(), static_cast<std::uint32_t>(indx.size()));
        }
        appendChunk(hdrl, "LIST", body.data(), static_cast<std::uint32_t>(body.size()));
    }
    if (superEntries > 0) {
        // "dmlh": the whole file's frame count (the repair sets it), then
        // the reserved space writers leave.
        Bytes odml;
        append(odml, "odml", 4);
        const Bytes dmlh(248, 0);
        appendChunk(odml, "dmlh", dmlh.data(), static_cast<std::uint32_t>(dmlh.size()));
        appendChunk(hdrl, "LIST", odml.data(), static_cast<std::uint32_t>(odml.size()));
    }
    Bytes out;
    append(out, "RIFF", 4);
    const std::uint64_t movieSize = std::min<std::uint64_t>(4 + movieData, avi::kMax32);
    const std::uint64_t riffSize =
        std::min<std::uint64_t>(4 + 8 + hdrl.size() + 8 + movieSize + behind, avi::kMax32);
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

// The header of a following segment: "RIFF" "AVIX", then its movie list's
// header, whose data (`movieData` bytes) follows.
Bytes segmentHeader(std::uint64_t movieData) {
    Bytes out(kSegmentHeader);
    std::memcpy(out.data(), "RIFF", 4);
    avi::putU32(out.data() + 4, static_cast<std::uint32_t>(16 + movieData));
    std::memcpy(out.data() + 8, "AVIX", 4);
    std::memcpy(out.data() + 12, "LIST", 4);
    avi::putU32(out.data() + 16, static_cast<std::uint32_t>(4 + movieData));
    std::memcpy(out.data() + 20, "movi", 4);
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

// The file system a check's dry run reads the new file through: opening
// any name gives the spliced file; nothing can be created.
class SplicedFileSystem final : public avi::FileSystem {
public:
    SplicedFileSystem(avi::FileSystem& inner, std::filesystem::path file, std::shared_ptr<const Pieces> pieces)
        : inner_(inner), file_(std::move(file)), pieces_(std::move(pieces)) {}
    std::unique_ptr<avi::File> open(const std::filesystem::path&, avi::OpenMode mode,
                                    avi::OpenError* why) override {
        if (mode != avi::OpenMode::Read) {
            if (why) *why = avi::OpenError::NoPermission;
            return nullptr;
        }
        auto body = inner_.open(file_, avi::OpenMode::Read, why);
        if (!body) return nullptr;
        return openPieces(pieces_, std::move(body));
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
    std::shared_ptr<const Pieces> pieces_;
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
           const std::filesystem::path& output, const repair::Options& options, std::uint64_t segmentLimit) {
    avi::FileSystem& fs = options.fileSystem ? *options.fileSystem : avi::FileSystem::real();
    avi::OpenError openWhy = avi::OpenError::None;
    std::unique_ptr<avi::File> in = fs.open(file, avi::OpenMode::Read, &openWhy);
    if (!in) return ended(ops, Result::Failed, repair::openFailureReason(openWhy), texts::kCannotOpen);

    // The file's own header, where it survived, is the one that fits best.
    if (ownHeaderReadable(*in)) {
        in->close();
        ops.log(texts::kOwnHeaderUsed);
        repair::Options own = options;
        own.beforeCompleted = [&ops, outer = options.beforeCompleted](const Report& done) {
            ops.log(texts::fill(texts::kChunksRecovered, {done.entries}));
            if (outer) outer(done);
        };
        Report report = options.dryRun ? repair::run(ops, file, options)
                                       : repair::runToNewFile(ops, file, output, own);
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
    ops.log(texts::fill(texts::kFirstChunkAt, {*start}));

    // One RIFF chunk where the result fits one with room to spare for its
    // "idx1"; else the segments, planned by the scanner's chunks.
    auto pieces = std::make_shared<Pieces>();
    std::uint32_t segments = 1;
    const std::uint64_t movieData = fileSize - *start;
    const Bytes ordinary = newHeader(*ref, movieData);
    if (ordinary.size() + movieData > segmentLimit - segmentLimit / 16) {
        SegmentPlan plan;
        PlanEnd planned = PlanEnd::Planned;
        // Room in each super index for one entry per segment, with a
        // margin; planned again with more should the segments need it.
        std::uint64_t superEntries = movieData / (segmentLimit / 2 + 1) + 16;
        Bytes first;
        for (int round = 0; round < 3; ++round) {
            superEntries = std::min<std::uint64_t>(superEntries, repair::kMaxSegments);
            first = newHeader(*ref, 0, 0, superEntries);
            planned = planSegments(*in, fileSize, *start, first, ordinary.size(), segmentLimit, ops, plan);
            if (planned != PlanEnd::Planned || plan.starts.size() <= superEntries) break;
            superEntries = plan.starts.size() + 16;
        }
        if (planned == PlanEnd::Planned && plan.starts.size() > superEntries) planned = PlanEnd::TooManySegments;
        switch (planned) {
            case PlanEnd::Stopped:
                in->close();
                return ended(ops, Result::Stopped, Reason::None, texts::kUserStopped);
            case PlanEnd::ReadFailed:
                in->close();
                return ended(ops, Result::Failed, Reason::ReadFailed, texts::kReadFailed);
            case PlanEnd::OutOfMemory:
                in->close();
                return ended(ops, Result::Failed, Reason::OutOfMemory, texts::kOutOfMemory);
            case PlanEnd::TooManySegments:
                in->close();
                return ended(ops, Result::Refused, Reason::RebuildTooLarge,
                             texts::fill(texts::kRebuildTooLarge, {repair::kMaxSegments}));
            case PlanEnd::Single:
                break;
            case PlanEnd::Planned: {
                // The first segment: its header, its data, then zeros where
                // the repair writes its "idx1" (and a "JUNK" header over
                // what the index leaves), keeping the next segment on an
                // even position.
                const std::uint64_t data0 = plan.starts[1] - plan.starts[0];
                std::uint64_t room = 8 + avi::IndexEntry::kSize * plan.firstEntries;
                if ((first.size() + data0 + room) & 1) room += 9;
                pieces->addBytes(newHeader(*ref, data0, room, superEntries));
                pieces->addSource(plan.starts[0], data0);
                pieces->addZeros(room);
                for (std::size_t k = 1; k < plan.starts.size(); ++k) {
                    const bool last = k + 1 == plan.starts.size();
                    const std::uint64_t data = (last ? fileSize : plan.starts[k + 1]) - plan.starts[k];
                    pieces->addBytes(segmentHeader(data));
                    pieces->addSource(plan.starts[k], data);
                    if (!last && (data & 1)) pieces->addZeros(1);  // the RIFF chunk's pad byte
                }
                segments = static_cast<std::uint32_t>(plan.starts.size());
                break;
            }
        }
    }
    if (pieces->size() == 0) {
        pieces->addBytes(ordinary);
        pieces->addSource(*start, movieData);
    }

    if (options.dryRun) {
        in->close();
        SplicedFileSystem spliced(fs, file, pieces);
        repair::Options dry = options;
        dry.fileSystem = &spliced;
        Report report = repair::run(ops, file, dry);
        report.headerFrom = Report::HeaderFrom::Reference;
        return report;
    }

    // The new file: created exclusively, then the headers and the movie data.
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
    if (segments > 1) ops.log(texts::fill(texts::kSegmentsWritten, {segments}));
    const WriteEnd wrote = writePieces(*pieces, *in, *out, pump);
    bool ok = wrote == WriteEnd::Written;
    const bool stopped = wrote == WriteEnd::Stopped;
    const Reason failure = wrote == WriteEnd::ReadFailed ? Reason::ReadFailed : Reason::WriteFailed;
    const auto made = out->status();
    in->close();
    if (!out->close() || !made) ok = false;
    if (!ok) {
        fs.remove(output);
        if (stopped) return ended(ops, Result::Stopped, Reason::None, texts::kUserStopped);
        ops.log(failure == Reason::ReadFailed ? texts::kReadFailed : texts::kWriteFailed);
        return ended(ops, Result::Failed, failure, texts::fill(texts::kCopyFailed, {outName}));
    }

    repair::Options onCopy = options;
    onCopy.undoPath.reset();
    onCopy.expectedFile = made;
    // The count of chunks recovered, just before the line that closes the run.
    onCopy.beforeCompleted = [&ops, outer = options.beforeCompleted](const Report& done) {
        ops.log(texts::fill(texts::kChunksRecovered, {done.entries}));
        if (outer) outer(done);
    };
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
