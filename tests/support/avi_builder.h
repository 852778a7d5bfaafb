// Builds small AVI files byte by byte for the tests.
//
//   RIFF <size> "AVI "
//     LIST <size> "hdrl"  avih <56>  (LIST <size> "strl" strh <56> strf <n>)...
//     LIST <size> "movi"  <chunks and raw bytes>
//     idx1 <16 x entries>   (optional)
//
// The main header body sits at 32..87 and the first stream list at 88, as in
// files that real writers produce. Chunk offsets are recorded relative to the
// "movi" list type, as "idx1" stores them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

using Bytes = std::vector<std::uint8_t>;

struct StreamSpec {
    std::string type = "vids";       // fccType
    std::string handler = "DIV3";    // fccHandler
    std::uint32_t scale = 1;
    std::uint32_t rate = 25;
    std::uint32_t length = 0;
    std::uint32_t sampleSize = 0;
    std::string compression = "DIV3";  // video: biCompression
    std::uint16_t formatTag = 0x55;    // audio: wFormatTag
    std::uint16_t blockAlign = 4;      // audio: nBlockAlign (16-bit stereo)
    std::uint32_t avgBytesPerSec = 176400;  // audio: nAvgBytesPerSec
    std::string listType = "strl";     // another type makes it a non-stream list
    // AVI 2.0: room for this many super index entries behind "strf" (0: none),
    // as an empty "indx" chunk or as the "JUNK" placeholder writers leave.
    std::uint32_t superIndexSlots = 0;
    bool superIndexAsJunk = false;
};

// A video stream ("vids") with the given timing.
StreamSpec videoStream(std::uint32_t scale, std::uint32_t rate, std::uint32_t length);
// An audio stream ("auds", no codec in fccHandler). sampleSize 0 is a codec
// of variable blocks (MP3); above 0, fixed-size samples (PCM).
StreamSpec audioStream(std::uint32_t rate, std::uint32_t length, std::uint32_t sampleSize = 0,
                       std::uint16_t formatTag = 0x55);

struct ChunkRecord {
    std::string id;
    std::uint32_t offset = 0;  // relative to the "movi" list type
    std::uint32_t size = 0;
    std::uint32_t flags = 0;   // as the repair gives for MS-MPEG-4 video and audio
};

class AviBuilder {
public:
    AviBuilder& stream(const StreamSpec& spec);
    // A chunk inside the movie list: id, size, data and a pad byte for odd sizes.
    AviBuilder& chunk(const std::string& id, const Bytes& data);
    // A data chunk of `size` bytes whose first byte is `first`.
    AviBuilder& chunk(const std::string& id, std::uint32_t size, std::uint8_t first = 0);
    // Bytes inside the movie list that are not a chunk (damage, garbage).
    AviBuilder& raw(const Bytes& bytes);
    AviBuilder& junk(std::uint32_t size);
    // "LIST" <size> "rec " around the chunks added by the callback.
    AviBuilder& beginRec();
    AviBuilder& endRec();
    // Write an "idx1" chunk of every recorded data chunk behind the movie list.
    AviBuilder& withIndex(bool on = true);
    // In that index, an entry for each "rec " list too (flagged AVIIF_LIST,
    // in front of the list's chunks), as some writers index them.
    AviBuilder& withRecEntries(bool on = true);
    // Main header dwTotalFrames.
    AviBuilder& totalFrames(std::uint32_t n);
    // AVI 2.0: "LIST" "odml" with a "dmlh" holding this total frame count.
    AviBuilder& odml(std::uint32_t totalFrames);
    // Bytes to append after everything (e.g. a second RIFF segment).
    AviBuilder& trailer(const Bytes& bytes);

    Bytes build() const;

    // Data chunks in file order, with offsets relative to "movi".
    const std::vector<ChunkRecord>& chunks() const { return records_; }
    // File offset of the "movi" list type in the built file.
    std::uint32_t movieBase() const;
    // File offset just behind the last byte of the movie list.
    std::uint32_t movieEnd() const { return movieBase() + static_cast<std::uint32_t>(movie_.size()); }

private:
    Bytes headerList() const;

    std::vector<StreamSpec> streams_;
    Bytes movie_;  // starts with "movi"
    std::vector<ChunkRecord> records_;
    std::vector<std::size_t> recStarts_;
    bool index_ = false;
    bool recEntries_ = false;
    std::vector<ChunkRecord> recLists_;  // "rec " lists, offsets relative to "movi"
    std::uint32_t totalFrames_ = 0;
    Bytes trailer_;
    std::optional<std::uint32_t> odmlFrames_;
};

// Byte helpers.
void put32(Bytes& b, std::uint32_t v);
void put16(Bytes& b, std::uint16_t v);
void putText(Bytes& b, const std::string& s);
std::uint32_t get32(const Bytes& b, std::size_t at);
// Overwrites 4 bytes at `at` (which must lie inside b) with v, little-endian.
void set32(Bytes& b, std::uint64_t at, std::uint32_t v);
// The parts one after the other.
Bytes concat(std::initializer_list<Bytes> parts);
// <id> <size> <data>, with no pad byte: a damaged chunk's size need not
// match its data, and a test places pad bytes where it wants them.
Bytes rawChunk(const std::string& id, std::uint32_t size, const Bytes& data = {});

// A recording of a video (DIV3, 25 frames/s) and a 16-bit stereo audio
// stream: `pairs` pairs of chunks, every fifth frame a key frame.
AviBuilder interleavedRecording(int pairs);
// The movie data of such a recording (from its first chunk to the end of
// its movie list) behind `prefix`: a recording whose header is lost.
Bytes movieDataBehind(const Bytes& prefix, int pairs);

// Files.
void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);
// Overwrites the bytes of `path` from `at` on, in place.
void overwriteFile(const std::filesystem::path& path, std::uint64_t at, const Bytes& bytes);
// Adds `bytes` at the end of `path`, as a recorder still writing it does.
void appendFile(const std::filesystem::path& path, const Bytes& bytes);
// Up to `n` bytes of `path` from `at` on.
Bytes readFileRange(const std::filesystem::path& path, std::uint64_t at, std::size_t n);
// Where two files first differ (in length, if one is the start of the
// other); nothing if they are the same. Reads a megabyte at a time.
std::optional<std::uint64_t> firstDifference(const std::filesystem::path& a, const std::filesystem::path& b);

// A fresh directory under the system temp dir, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace tolvane::test
