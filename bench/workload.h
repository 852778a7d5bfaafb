// The benchmark's workloads: large AVI files written from a seed, so that
// every run of the benchmark measures the same bytes.
//
// Each has one video stream ("00dc", MPEG-4 Part 2 as Xvid writes it: every
// frame starts with a VOP header whose coding type says intra or predicted)
// and one PCM audio stream ("01wb") interleaved frame by frame, written as a recorder leaves it when it
// dies after the last chunk: the movie list is complete, the "idx1" index
// behind it is missing, and the frame counts in the headers are still zero.
//
// Most are single-RIFF files. An AVI 2.0 (OpenDML) workload is cut into RIFF
// segments: "RIFF" "AVI " with the headers (each stream list holding an empty
// "indx" super index with room to spare, "LIST" "odml" "dmlh" with a zero
// frame count) and the first movie list, then "RIFF" "AVIX" segments of one
// movie list each. The segments before the last are closed (their sizes
// right) but carry no standard "ix##" index and the first no "idx1"; the last
// one's RIFF and movie list sizes are still zero.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::bench {

struct WorkloadRecipe {
    std::string name;             // "W1", "W2", ...
    std::string description;
    std::uint64_t targetSize = 0; // the file is as large as whole frames allow
    std::uint32_t framesPerSecond = 25;
    // Bytes per video frame, on average; key frames every 25th frame are
    // three times the size of the others, all sizes vary by +-10 % and about
    // half of them are odd (so the pad byte is exercised).
    std::uint32_t meanVideoBytes = 0;
    // Bytes per audio chunk (one per video frame).
    std::uint32_t audioBytes = 0;
    // Overwrite this many bytes in the middle of the movie data with random
    // bytes (a damaged stretch of disk); 0 for none.
    std::uint64_t damagedBytes = 0;
    // AVI 2.0: a new RIFF segment starts where the next frame would take the
    // current one past this size; 0 for a single-RIFF file.
    std::uint64_t segmentSize = 0;
    // No start code (00 00 01) anywhere in the video payloads: a damaged or
    // unusual stream whose key-frame look finds no VOP and reads as far as
    // it may look (4 KiB) in every frame.
    bool noStartCodes = false;
    std::uint64_t seed = 1;
};

// What the generator wrote, for checking the repair's result and restoring
// the file between runs.
struct WorkloadInfo {
    std::filesystem::path path;
    std::uint64_t fileSize = 0;
    std::uint64_t movieBase = 0;    // file offset of "movi"
    std::uint64_t indexOffset = 0;  // where the repair must put "idx1": behind the last chunk
    std::uint32_t chunks = 0;       // data chunks written (before any damage)
    std::uint32_t videoChunks = 0;
    std::uint64_t damageStart = 0;  // file offset of the damaged stretch
    std::uint64_t damageEnd = 0;
    // AVI 2.0 only (empty for a single-RIFF file): each segment's "RIFF" id,
    // its movie list's "movi" type, and each stream's "indx" chunk.
    std::vector<std::uint64_t> segmentStarts;
    std::vector<std::uint64_t> segmentMovieBases;
    std::vector<std::uint64_t> superIndexAt;
    std::uint32_t firstSegmentVideoChunks = 0;
};

// PCM audio: 48 kHz, 16-bit stereo.
inline constexpr std::uint32_t kAudioBytesPerSecond = 48000 * 4;

// A file of about `size` bytes holding about `chunks` data chunks, half video
// and half audio, with `damaged` bytes overwritten in the middle.
WorkloadRecipe makeWorkload(const std::string& name, const std::string& description, std::uint64_t size,
                          std::uint64_t chunks, std::uint64_t damaged);

// The workloads of the benchmark table.
WorkloadRecipe workloadW1(std::uint64_t size);
WorkloadRecipe workloadW2(std::uint64_t size);
WorkloadRecipe workloadW3(std::uint64_t size);
// W2 whose video payloads hold no start code.
WorkloadRecipe workloadW2R(std::uint64_t size);
// AVI 2.0: W1's chunk density over `size` bytes in segments of `segmentSize`.
WorkloadRecipe workloadW4(std::uint64_t size, std::uint64_t segmentSize);
// W4 at W2's density: ten times the chunks, for the memory an AVI 2.0 repair needs.
WorkloadRecipe workloadW5(std::uint64_t size, std::uint64_t segmentSize);

// Writes the file (replacing any file of that name). Throws std::runtime_error
// on an I/O failure.
WorkloadInfo generate(const WorkloadRecipe& recipe, const std::filesystem::path& path);

}  // namespace tolvane::bench
