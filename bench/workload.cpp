#include "workload.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "avi/endian.h"

namespace tolvane::bench {

namespace {

// xorshift64*: fast, and the same bytes on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull | 1) {}
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    void fill(std::uint8_t* out, std::size_t n) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t v = next();
            std::memcpy(out + i, &v, 8);
        }
        if (i < n) {
            const std::uint64_t v = next();
            std::memcpy(out + i, &v, n - i);
        }
    }

private:
    std::uint64_t state_;
};

// Buffered sequential writer that can patch fields it has already passed.
class Writer {
public:
    explicit Writer(const std::filesystem::path& path) : f_(std::fopen(path.c_str(), "wb+")) {
        if (!f_) throw std::runtime_error("cannot create " + path.string());
        buf_.reserve(kBuffer);
    }
    ~Writer() {
        if (f_) std::fclose(f_);
    }
    std::uint64_t position() const { return flushed_ + buf_.size(); }
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        buf_.insert(buf_.end(), b, b + n);
        if (buf_.size() >= kBuffer) flush();
    }
    void text(const char* fourcc) { bytes(fourcc, 4); }
    void u32(std::uint32_t v) {
        std::uint8_t raw[4];
        avi::putU32(raw, v);
        bytes(raw, 4);
    }
    void u16(std::uint16_t v) {
        std::uint8_t raw[2];
        avi::putU16(raw, v);
        bytes(raw, 2);
    }
    // Appends n bytes produced by `make` straight into the buffer.
    template <typename Make>
    void generated(std::size_t n, Make make) {
        while (n > 0) {
            const std::size_t step = std::min(n, kBuffer);
            const std::size_t at = buf_.size();
            buf_.resize(at + step);
            make(buf_.data() + at, step);
            n -= step;
            if (buf_.size() >= kBuffer) flush();
        }
    }
    void patchU32(std::uint64_t at, std::uint32_t v) {
        flush();
        std::uint8_t raw[4];
        avi::putU32(raw, v);
        if (fseeko(f_, static_cast<off_t>(at), SEEK_SET) != 0 || std::fwrite(raw, 1, 4, f_) != 4 ||
            fseeko(f_, 0, SEEK_END) != 0)
            throw std::runtime_error("write failed");
    }
    void overwrite(std::uint64_t at, std::uint64_t n, Random& random) {
        flush();
        if (fseeko(f_, static_cast<off_t>(at), SEEK_SET) != 0) throw std::runtime_error("seek failed");
        std::vector<std::uint8_t> block(kBuffer);
        while (n > 0) {
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, kBuffer));
            random.fill(block.data(), step);
            if (std::fwrite(block.data(), 1, step, f_) != step) throw std::runtime_error("write failed");
            n -= step;
        }
        if (fseeko(f_, 0, SEEK_END) != 0) throw std::runtime_error("seek failed");
    }
    // Closes the file once its bytes are on the disk, so that the first
    // repair's own flush to the disk does not pay for writing the workload.
    void finish() {
        flush();
        if (std::fflush(f_) != 0 || fsync(fileno(f_)) != 0 || std::fclose(f_) != 0) {
            f_ = nullptr;
            throw std::runtime_error("close failed");
        }
        f_ = nullptr;
    }

private:
    static constexpr std::size_t kBuffer = 8 << 20;
    void flush() {
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size())
            throw std::runtime_error("write failed (disk full?)");
        flushed_ += buf_.size();
        buf_.clear();
    }
    std::FILE* f_;
    std::vector<std::uint8_t> buf_;
    std::uint64_t flushed_ = 0;
};

constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 480;
// Where the movie list starts: writers commonly pad the header list with a
// "JUNK" chunk to a round offset.
constexpr std::uint64_t kMovieListAt = 2048;
// Room in each stream's "indx" super index: one entry per segment. Writers
// reserve it when they start, because the headers cannot grow later.
constexpr std::uint32_t kSuperIndexSlots = 32;
constexpr std::uint32_t kSuperIndexSize = 24 + 16 * kSuperIndexSlots;
// "dmlh": the whole file's frame count and 244 reserved bytes.
constexpr std::uint32_t kDmlhSize = 248;

// Turns every 00 00 01 in p[0..n) into 00 00 02. (A frame's payload is
// made in one call, so no code is left across the edge of two.)
void removeStartCodes(std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 2; i < n;) {
        const void* hit = std::memchr(p + i, 1, n - i);
        if (!hit) break;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - p);
        if (p[i - 1] == 0 && p[i - 2] == 0) p[i] = 2;
        ++i;
    }
}

}  // namespace

WorkloadRecipe makeWorkload(const std::string& name, const std::string& description, std::uint64_t size,
                          std::uint64_t chunks, std::uint64_t damaged) {
    WorkloadRecipe s;
    s.name = name;
    s.description = description;
    s.targetSize = size;
    // Two chunks (video, audio) with 8 header bytes each per frame.
    const std::uint64_t perFrame = size / std::max<std::uint64_t>(chunks / 2, 1);
    // 25 frames a second when the frames are large; smaller frames come at
    // higher rates, so that the audio chunks (a frame's worth of 48 kHz
    // stereo) stay smaller than the video ones.
    for (std::uint32_t fps : {25u, 50u, 100u, 200u, 400u}) {
        s.framesPerSecond = fps;
        s.audioBytes = kAudioBytesPerSecond / fps;
        if (s.audioBytes * 2 + 16 <= perFrame) break;
    }
    s.meanVideoBytes = static_cast<std::uint32_t>(perFrame > s.audioBytes + 17 ? perFrame - 16 - s.audioBytes : 1);
    s.damagedBytes = damaged;
    s.seed = 20261215;
    return s;
}

WorkloadRecipe workloadW1(std::uint64_t size) {
    // 30,000 chunks per GiB: DVD-like 64 KB frames at 25 fps.
    return makeWorkload("W1", "30,000 chunks per GiB, interleaved", size, 30000 * (size >> 20) / 1024, 0);
}

WorkloadRecipe workloadW2(std::uint64_t size) {
    // 300,000 chunks per GiB: small frames at 50 fps.
    return makeWorkload("W2", "300,000 small chunks per GiB", size, 300000 * (size >> 20) / 1024, 0);
}

WorkloadRecipe workloadW2R(std::uint64_t size) {
    WorkloadRecipe s = workloadW2(size);
    s.name = "W2R";
    s.description = "W2 without a start code in its video payloads";
    s.noStartCodes = true;
    return s;
}

WorkloadRecipe workloadW4(std::uint64_t size, std::uint64_t segmentSize) {
    WorkloadRecipe s = makeWorkload("W4", "AVI 2.0, W1's chunks in RIFF segments", size, 30000 * (size >> 20) / 1024, 0);
    s.segmentSize = segmentSize;
    return s;
}

WorkloadRecipe workloadW5(std::uint64_t size, std::uint64_t segmentSize) {
    WorkloadRecipe s =
        makeWorkload("W5", "AVI 2.0, W2's small chunks in RIFF segments", size, 300000 * (size >> 20) / 1024, 0);
    s.segmentSize = segmentSize;
    return s;
}

WorkloadRecipe workloadW3(std::uint64_t size) {
    WorkloadRecipe s = workloadW1(size);
    s.name = "W3";
    s.description = "W1 + 200 MB of random bytes in the middle";
    s.damagedBytes = std::min<std::uint64_t>(200'000'000, size / 5);
    return s;
}

WorkloadInfo generate(const WorkloadRecipe& recipe, const std::filesystem::path& path) {
    Random sizes(recipe.seed);
    Random payload(recipe.seed + 1);
    const std::uint32_t fps = recipe.framesPerSecond;
    const std::uint32_t audioBytes = recipe.audioBytes;
    // Key frames (every 25th) are three times as large as the others.
    const double pFrame = recipe.meanVideoBytes * 25.0 / 27.0;
    const std::uint32_t maxVideo = static_cast<std::uint32_t>(pFrame * 3 * 1.1) + 2;
    if (recipe.meanVideoBytes < 2 || audioBytes == 0) throw std::runtime_error("workload too dense for its size");

    const bool segmented = recipe.segmentSize > 0;
    WorkloadInfo info;
    info.path = path;
    Writer w(path);

    // An empty super index as a writer reserves it: 4 longs per entry, an
    // index of indexes, no entry in use yet.
    auto superIndex = [&](const char* chunkId) {
        info.superIndexAt.push_back(w.position());
        w.text("indx");
        w.u32(kSuperIndexSize);
        w.u16(4);                   // wLongsPerEntry
        w.bytes("\0\0", 2);         // bIndexSubType, bIndexType: AVI_INDEX_OF_INDEXES
        w.u32(0);                   // nEntriesInUse
        w.text(chunkId);
        w.generated(kSuperIndexSize - 12, [](std::uint8_t* p, std::size_t n) { std::memset(p, 0, n); });
    };
    const std::uint32_t superBytes = segmented ? 8 + kSuperIndexSize : 0;

    // RIFF header and header list. The main header body lands at 32 and the
    // first stream list at 88, as real writers put them.
    w.text("RIFF");
    w.u32(0);  // patched
    w.text("AVI ");
    w.text("LIST");
    const std::uint64_t hdrlSizeAt = w.position();
    w.u32(0);  // patched
    w.text("hdrl");
    w.text("avih");
    w.u32(56);
    w.u32(1000000 / fps);                              // dwMicroSecPerFrame
    w.u32((maxVideo + audioBytes) * fps);              // dwMaxBytesPerSec
    w.u32(0);                                          // dwPaddingGranularity
    w.u32(0x10 | 0x100);                               // AVIF_HASINDEX | AVIF_ISINTERLEAVED
    w.u32(0);                                          // dwTotalFrames: never written
    w.u32(0);                                          // dwInitialFrames
    w.u32(2);                                          // dwStreams
    w.u32(maxVideo + 8);                               // dwSuggestedBufferSize
    w.u32(kWidth);
    w.u32(kHeight);
    for (int i = 0; i < 4; ++i) w.u32(0);

    // Video stream: MPEG-4 Part 2, whose pictures (VOPs) say in their
    // header whether they are intra-coded.
    w.text("LIST");
    w.u32(4 + 8 + 56 + 8 + 40 + superBytes);
    w.text("strl");
    w.text("strh");
    w.u32(56);
    w.text("vids");
    w.text("XVID");
    w.u32(0);                   // dwFlags
    w.u32(0);                   // wPriority, wLanguage
    w.u32(0);                   // dwInitialFrames
    w.u32(1);                   // dwScale
    w.u32(fps);                 // dwRate
    w.u32(0);                   // dwStart
    w.u32(0);                   // dwLength: never written
    w.u32(maxVideo + 8);        // dwSuggestedBufferSize
    w.u32(0xFFFFFFFF);          // dwQuality
    w.u32(0);                   // dwSampleSize
    w.u16(0), w.u16(0), w.u16(static_cast<std::uint16_t>(kWidth)), w.u16(static_cast<std::uint16_t>(kHeight));
    w.text("strf");
    w.u32(40);
    w.u32(40);                  // biSize
    w.u32(kWidth);
    w.u32(kHeight);
    w.u16(1);                   // biPlanes
    w.u16(24);                  // biBitCount
    w.text("XVID");             // biCompression
    w.u32(kWidth * kHeight * 3);
    for (int i = 0; i < 4; ++i) w.u32(0);
    if (segmented) superIndex("00dc");

    // Audio stream: PCM, 4-byte samples.
    w.text("LIST");
    w.u32(4 + 8 + 56 + 8 + 18 + superBytes);
    w.text("strl");
    w.text("strh");
    w.u32(56);
    w.text("auds");
    w.u32(0);                   // fccHandler
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.u32(4);                   // dwScale: one block
    w.u32(kAudioBytesPerSecond);  // dwRate
    w.u32(0);
    w.u32(0);                   // dwLength: never written
    w.u32(audioBytes);
    w.u32(0xFFFFFFFF);
    w.u32(4);                   // dwSampleSize
    for (int i = 0; i < 4; ++i) w.u16(0);
    w.text("strf");
    w.u32(18);
    w.u16(1);                   // WAVE_FORMAT_PCM
    w.u16(2);
    w.u32(48000);
    w.u32(kAudioBytesPerSecond);
    w.u16(4);
    w.u16(16);
    w.u16(0);                   // cbSize
    if (segmented) {
        superIndex("01wb");
        w.text("LIST");
        w.u32(4 + 8 + kDmlhSize);
        w.text("odml");
        w.text("dmlh");
        w.u32(kDmlhSize);
        w.generated(kDmlhSize, [](std::uint8_t* p, std::size_t n) { std::memset(p, 0, n); });  // frames: never written
    }
    const std::uint64_t hdrlEnd = w.position();
    if (hdrlEnd + 8 > kMovieListAt) throw std::runtime_error("headers too large");
    w.patchU32(hdrlSizeAt, static_cast<std::uint32_t>(hdrlEnd - 20));

    w.text("JUNK");
    w.u32(static_cast<std::uint32_t>(kMovieListAt - hdrlEnd - 8));
    w.generated(kMovieListAt - hdrlEnd - 8, [](std::uint8_t* p, std::size_t n) { std::memset(p, 0, n); });

    w.text("LIST");
    std::uint64_t movieSizeAt = w.position();
    w.u32(0);  // patched
    info.movieBase = w.position();
    w.text("movi");
    std::uint64_t segmentStart = 0;
    if (segmented) {
        info.segmentStarts.push_back(0);
        info.segmentMovieBases.push_back(info.movieBase);
    }

    auto audioChunk = [&](std::uint32_t size) {
        w.text("01wb");
        w.u32(size);
        w.generated(size, [&](std::uint8_t* p, std::size_t n) { payload.fill(p, n); });
        if (size & 1) w.bytes("\0", 1);
        ++info.chunks;
    };

    for (std::uint64_t frame = 0;; ++frame) {
        const bool key = frame % 25 == 0;
        const double base = key ? pFrame * 3 : pFrame;
        const auto video = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(base * (0.9 + 0.2 * sizes.unit())));
        const std::uint64_t frameBytes = 8 + video + 1 + 8 + audioBytes + 1;
        if (w.position() + frameBytes > recipe.targetSize) break;
        if (segmented && w.position() + frameBytes > segmentStart + recipe.segmentSize) {
            // The writer closes the segment (its sizes right; no "ix##", and
            // no "idx1" behind the first) and opens the next.
            w.patchU32(movieSizeAt, static_cast<std::uint32_t>(w.position() - (movieSizeAt + 4)));
            w.patchU32(segmentStart + 4, static_cast<std::uint32_t>(w.position() - segmentStart - 8));
            if (info.segmentStarts.size() == 1) info.firstSegmentVideoChunks = info.videoChunks;
            segmentStart = w.position();
            w.text("RIFF");
            w.u32(0);  // the last segment's sizes stay zero
            w.text("AVIX");
            w.text("LIST");
            movieSizeAt = w.position();
            w.u32(0);
            w.text("movi");
            info.segmentStarts.push_back(segmentStart);
            info.segmentMovieBases.push_back(movieSizeAt + 4);
        }
        w.text("00dc");
        w.u32(video);
        std::uint32_t header = 0;
        if (!recipe.noStartCodes && video >= 5) {
            // The VOP start code, then the coding type in the top two bits
            // (0 intra, 1 predicted) and random bits.
            const std::uint8_t vop[5] = {0x00, 0x00, 0x01, 0xB6,
                                         static_cast<std::uint8_t>((key ? 0x00 : 0x40) | (frame & 0x3F))};
            w.bytes(vop, sizeof vop);
            header = sizeof vop;
        }
        w.generated(video - header, [&](std::uint8_t* p, std::size_t n) {
            payload.fill(p, n);
            if (recipe.noStartCodes) removeStartCodes(p, n);
        });
        if (video & 1) w.bytes("\0", 1);
        ++info.chunks;
        ++info.videoChunks;
        audioChunk(audioBytes);
    }
    info.indexOffset = w.position();
    info.fileSize = info.indexOffset;
    if (info.segmentStarts.size() == 1) info.firstSegmentVideoChunks = info.videoChunks;
    // A recording cut off in a later segment leaves that segment's sizes zero.
    if (info.segmentStarts.size() <= 1) {
        w.patchU32(movieSizeAt, static_cast<std::uint32_t>(info.indexOffset - info.movieBase));
        w.patchU32(4, static_cast<std::uint32_t>(info.fileSize - 8));
    }

    if (recipe.damagedBytes > 0) {
        const std::uint64_t middle = info.movieBase + (info.indexOffset - info.movieBase) / 2;
        info.damageStart = middle - recipe.damagedBytes / 2;
        info.damageEnd = info.damageStart + recipe.damagedBytes;
        Random damage(recipe.seed + 2);
        w.overwrite(info.damageStart, recipe.damagedBytes, damage);
    }
    w.finish();
    return info;
}

}  // namespace tolvane::bench
