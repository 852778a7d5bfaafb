// What three players' own demuxers make of an AVI file: ffprobe (FFmpeg),
// GStreamer's avidemux (through python3-gst, support/gst_read.py) and
// MPlayer's demuxer (mplayer -identify, and MEncoder copying the streams).
// A repaired file must read the same in each: ffprobe alone forgives a
// missing or wrong index, the others trust it more.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/avi_reader.h"

namespace tolvane::test::players {

// Why a player cannot be run here; empty when it can.
std::string missingFfprobe();
std::string missingGstreamer();
std::string missingMplayer();

// The first video packet a key-frame seek delivered.
struct Landing {
    double time = 0;   // seconds
    bool key = false;  // the demuxer calls it a key frame
};

struct FfprobeReading {
    std::string error;               // what went wrong, if anything
    std::vector<long> packets;       // per stream, in stream order
    std::vector<long> bytes;         // the packets' bytes per stream
    std::vector<double> durations;   // per stream, seconds
    std::optional<Landing> landing;  // of a seek to the time asked for
};
// `seekTo`: seconds.
FfprobeReading readWithFfprobe(const std::filesystem::path& file, double seekTo);

struct GstReading {
    std::string error;
    std::map<std::string, long> buffers;  // per demuxer pad: "video_0", "audio_0"...
    std::map<std::string, long> bytes;    // the buffers' bytes per pad
    double duration = 0;                  // seconds
    std::optional<Landing> landing;
};
GstReading readWithGstreamer(const std::filesystem::path& file, double seekTo);

struct MplayerReading {
    std::string error;
    double length = 0;      // ID_LENGTH, seconds
    bool seekable = false;  // ID_SEEKABLE: the demuxer found an index
    // As MEncoder copies the streams with MPlayer's demuxer reading the
    // chunks through the index (-ni): the first video stream's frames and
    // the first audio stream's bytes (0 without one).
    long videoFrames = 0;
    long audioBytes = 0;
};
MplayerReading readWithMplayer(const std::filesystem::path& file);

// What the players must find in a file: per stream its packets (chunks
// that hold data), their bytes and its duration by its header's timing, and
// of the first video stream, chunk by chunk, whether its writer flagged it a
// key frame (nothing where the writer's own index does not hold it). A
// stream of fixed-size samples (PCM) may reach a player cut into packets of
// its own choosing: only its bytes count.
struct Expectation {
    std::vector<std::string> types;  // fccType per stream
    std::vector<bool> fixedSamples;  // per stream: dwSampleSize above 0
    std::vector<long> packets;
    std::vector<long> bytes;
    std::vector<double> durations;  // seconds
    double frameSeconds = 0;        // of the first (video) stream
    long videoChunks = 0;           // of the first stream, empty ones too
    std::vector<std::optional<bool>> writerKeys;
    long audioBytes = 0;  // of the first audio stream
};

// What the players must find in a file with this layout and index: its
// streams' packets, bytes and durations by the header's timing, and for the
// first video stream's chunks the key-frame flag `writerKey` says its
// writer gave it (nothing: the writer's index does not hold the chunk).
Expectation expectationOf(const AviLayout& layout, const std::vector<IndexRow>& rows,
                          const std::function<std::optional<bool>(const IndexRow&)>& writerKey);

// Each player reads `file`, must find what `e` says, and after a key-frame
// seek half a second before the end of the video, land on a frame its
// writer made a key frame. Returns per player ("ffprobe", "gstreamer",
// "mplayer") whether it found everything (failures are reported as test
// failures too).
std::map<std::string, bool> expectPlayersRead(const std::filesystem::path& file, const Expectation& e);

// Why one of the three cannot be run here; empty when all can.
std::string missingPlayer();

// A Python 3 that can import `module` ("gi", "cv2"), to run as a command;
// empty if there is none. Debian's own comes first: another one on the PATH
// (a version manager's) lacks its packages.
std::string pythonWith(const std::string& module);

}  // namespace tolvane::test::players
