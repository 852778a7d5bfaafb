/*
 * Runs three outside players on a test file and checks what they read against an Expectation built
 * from the writer's index. ffprobe, a GStreamer script and MPlayer/MEncoder run through shell(),
 * and their text or JSON output is parsed into readings. The missing*() functions give the reason
 * a player can't run, or an empty string. expectationOf() turns a stream layout and index rows
 * into per-stream packet, byte and duration figures plus the writer's key flag per video frame.
 * expectPlayersRead() compares each reading with it and records one verdict per player by counting
 * the gtest failures that player's checks add.
 */
#include "support/players.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/shell.h"

namespace tolvane::test::players {

namespace fs = std::filesystem;

namespace {

// Only the exit status counts; stdout is sent to /dev/null.
bool runs(const std::string& command) { return shell(command + " > /dev/null").status == 0; }

// Splits on newlines and drops empty lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

// "2.040000,2.040000,K_" (presentation and decoding time, flags) -> 2.04
// and a key flag; nothing for anything else. H.264 read from an AVI file has
// no presentation times ("N/A"): its decoding time counts then.
std::optional<Landing> parsePacket(const std::string& line) {
    const auto first = line.find(',');
    const auto second = first == std::string::npos ? std::string::npos : line.find(',', first + 1);
    // A line with fewer than two commas is no packet line.
    if (second == std::string::npos) return std::nullopt;
    const std::string pts = line.substr(0, first), dts = line.substr(first + 1, second - first - 1);
    try {
        // The key flag is any 'K' after the second comma: "N/A,0.080000,__" gives 0.08 and no key.
        // A time that stod can't parse gives nothing.
        return Landing{std::stod(pts == "N/A" ? dts : pts), line.substr(second + 1).find('K') != std::string::npos};
    } catch (...) {
        return std::nullopt;
    }
}

// The value of "KEY=value" in MPlayer's -identify output.
std::optional<std::string> identified(const std::string& output, const std::string& key) {
    std::optional<std::string> value;
    for (const std::string& line : lines(output))
        if (line.rfind(key + "=", 0) == 0) value = line.substr(key.size() + 1);
    return value;
}

// "Video stream: ... size: 47141 bytes  2.320 secs  58 frames"
long field(const std::string& output, const std::string& stream, const std::string& unit) {
    // Only lines starting with stream are read, and the word just before unit is parsed, so "58
    // frames" gives 58. The first line holding the unit decides, and 0 comes back when none does.
    for (const std::string& line : lines(output)) {
        if (line.rfind(stream, 0) != 0) continue;
        std::istringstream words(line);
        std::string previous, word;
        while (words >> word) {
            if (word == unit) return std::stol(previous);
            previous = word;
        }
    }
    return 0;
}

}  // namespace

std::string pythonWith(const std::string& module) {
    // Tries the system interpreter first, then python3 on the PATH. The first that imports the
    // module is returned, or an empty string if none does.
    for (const char* python : {"/usr/bin/python3", "python3"})
        if (runs(std::string(python) + " -c 'import " + module + "'")) return python;
    return "";
}

std::string missingFfprobe() { return runs("ffprobe -version") ? "" : "ffprobe is not installed"; }

std::string missingGstreamer() {
    const std::string python = pythonWith("gi");
    if (python.empty()) return "python3-gst-1.0 is not installed";
    // Checks that the GStreamer 1.0 bindings load and that the avidemux element exists.
    if (!runs(python + " -c \"import gi; gi.require_version('Gst', '1.0'); from gi.repository import Gst; "
                       "Gst.init(None); assert Gst.ElementFactory.find('avidemux')\""))
        return "GStreamer's avidemux (gstreamer1.0-plugins-good) is not installed";
    return "";
}

std::string missingMplayer() {
    if (!runs("mplayer -really-quiet -identify -frames 0 -vo null -ao null /dev/null")) {
        // mplayer exits 1 on a file it cannot play; its absence is 127.
        if (shell("command -v mplayer").status != 0) return "mplayer is not installed";
    }
    // The mencoder check runs in either case, since the readings use both programs.
    return shell("command -v mencoder").status == 0 ? "" : "mencoder is not installed";
}

FfprobeReading readWithFfprobe(const fs::path& file, double seekTo) {
    FfprobeReading r;
    // Two runs: one line per stream with its duration, and one line per packet with its stream
    // index and size, both without headers.
    const Captured streams =
        shell("ffprobe -v error -show_entries stream=duration -of csv=p=0 " + quote(file));
    const Captured packets =
        shell("ffprobe -v error -show_entries packet=stream_index,size -of csv=p=0 " + quote(file));
    if (streams.status != 0 || packets.status != 0) {
        r.error = "ffprobe: " + streams.output + packets.output;
        return r;
    }
    // A duration ffprobe does not know is N/A. Lines that are no figures
    // are the decoder's complaints (an MPEG-4 fragment whose first frame
    // lost its configuration header, say), printed among them.
    const auto figure = [](const std::string& line) {
        return !line.empty() && line.find_first_not_of("0123456789.,") == std::string::npos;
    };
    for (const std::string& line : lines(streams.output)) {
        if (line == "N/A") r.durations.push_back(-1);
        else if (figure(line)) r.durations.push_back(std::stod(line));
    }
    // Packet and byte counts get one slot per stream that printed a duration; packets of other
    // streams are skipped.
    r.packets.assign(r.durations.size(), 0);
    r.bytes.assign(r.durations.size(), 0);
    // "stream,size" per packet.
    for (const std::string& line : lines(packets.output)) {
        const auto comma = line.find(',');
        // Lines holding anything but digits, dots and commas are skipped, as for the durations.
        if (comma == std::string::npos || !figure(line)) continue;
        const auto stream = std::stoul(line.substr(0, comma));
        if (stream >= r.packets.size()) continue;
        ++r.packets[stream];
        r.bytes[stream] += std::stol(line.substr(comma + 1));
    }
    const Captured seek =
        shell("ffprobe -v error -read_intervals " + std::to_string(seekTo) +
              "%+#1 -select_streams v:0 -show_entries packet=pts_time,dts_time,flags -of csv=p=0 " + quote(file));
    for (const std::string& line : lines(seek.output))
        if (!r.landing && line.find('@') == std::string::npos) r.landing = parsePacket(line);
    return r;
}

GstReading readWithGstreamer(const fs::path& file, double seekTo) {
    GstReading r;
    // The script runs under the interpreter that can import gi.
    const std::string python = pythonWith("gi");
    const Captured c =
        shell(python + " " + quote(TOLVANE_GST_READ) + " " + quote(file) + " " + std::to_string(seekTo));
    // The report is the last line; GStreamer may warn on the lines before.
    const auto out = lines(c.output);
    if (c.status != 0 || out.empty()) {
        r.error = "gst_read.py: " + c.output;
        return r;
    }
    try {
        // Each field is optional. A seek time with a missing or non-boolean key throws, which ends
        // up in error together with the output.
        const auto j = nlohmann::json::parse(out.back());
        if (j.contains("error")) r.error = j["error"].get<std::string>();
        if (j.contains("buffers"))
            for (const auto& [pad, n] : j["buffers"].items()) r.buffers[pad] = n.get<long>();
        if (j.contains("bytes"))
            for (const auto& [pad, n] : j["bytes"].items()) r.bytes[pad] = n.get<long>();
        if (j.contains("duration") && j["duration"].is_number()) r.duration = j["duration"].get<double>();
        if (j.contains("seek") && j["seek"]["time"].is_number())
            r.landing = Landing{j["seek"]["time"].get<double>(), j["seek"]["key"].get<bool>()};
    } catch (const std::exception& e) {
        r.error = std::string("gst_read.py printed no report: ") + e.what() + "\n" + c.output;
    }
    return r;
}

MplayerReading readWithMplayer(const fs::path& file) {
    MplayerReading r;
    const Captured id =
        shell("mplayer -really-quiet -identify -frames 0 -vo null -ao null -nolirc " + quote(file));
    const auto length = identified(id.output, "ID_LENGTH");
    if (!length) {
        r.error = "mplayer -identify: " + id.output;
        return r;
    }
    r.length = std::stod(*length);
    // Only ID_SEEKABLE=1 counts as seekable, and a missing line counts as not seekable.
    r.seekable = identified(id.output, "ID_SEEKABLE") == std::string("1");
    // -ni reads the file as not interleaved. The copy to /dev/null makes MEncoder print its
    // per-stream totals, which field() parses.
    const Captured copy = shell("mencoder -ni " + quote(file) + " -ovc copy -oac copy -o /dev/null");
    if (copy.status != 0) {
        r.error = "mencoder: " + copy.output;
        return r;
    }
    r.videoFrames = field(copy.output, "Video stream:", "frames");
    r.audioBytes = field(copy.output, "Audio stream:", "bytes");
    return r;
}

}  // namespace tolvane::test::players

namespace tolvane::test::players {

std::string missingPlayer() {
    if (const std::string why = ffmpegUnavailable(); !why.empty()) return why;
    // The braced list runs all three checks before the loop; the first non-empty reason is
    // returned.
    for (const std::string& missing : {missingFfprobe(), missingGstreamer(), missingMplayer()})
        if (!missing.empty()) return missing;
    return "";
}

namespace {

// The number of part results the running test has recorded. Passing EXPECT and ASSERT checks add
// none, so an unchanged count means a player's checks all held.
int failures() { return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// The frame a key-frame seek landed on is one its writer flagged so.
void expectWritersKeyFrame(const Landing& landing, const Expectation& e, const std::string& reader) {
    EXPECT_TRUE(landing.key) << reader << " calls the frame at " << landing.time << " s no key frame";
    // Frame number by time: 2.04 s at 0.04 s per frame is frame 51.
    const auto k = static_cast<std::size_t>(std::llround(landing.time / e.frameSeconds));
    // An ASSERT returns from this helper only, so the caller's other checks still run.
    ASSERT_LT(k, e.writerKeys.size())
        << reader << " landed beyond the last frame, at " << landing.time << " s";
    // A frame the index lacks fails both checks below, since value_or gives false.
    EXPECT_TRUE(e.writerKeys[k].has_value())
        << reader << " landed on frame " << k << ", which the writer's index does not hold";
    EXPECT_TRUE(e.writerKeys[k].value_or(false))
        << reader << " landed on frame " << k << " at " << landing.time << " s: no key frame by its writer";
}

}  // namespace

std::map<std::string, bool> expectPlayersRead(const fs::path& file, const Expectation& e) {
    std::map<std::string, bool> verdicts;
    // Stream 0 is taken as the video stream. The longest duration of any stream is compared with
    // GStreamer's single duration.
    const double video = e.durations.empty() ? 0 : e.durations[0];
    double longest = 0;
    for (double d : e.durations) longest = std::max(longest, d);
    // Seeks half a second before the video's end, but not below 0: 2.32 s gives 1.82 s.
    const double seekTo = std::max(0.0, video - 0.5);
    // A frame and a little more, for rounding and for demuxers that count
    // the last audio block whole.
    const double slack = std::max(0.05, 1.5 * e.frameSeconds);

    // Packets of fixed-size samples are the player's own: those streams are
    // compared by their bytes alone.
    const auto packetsOf = [&](std::vector<long> counts) {
        // Counts are taken by value. Fixed-sample streams become -1 on both sides, so their packet
        // counts never differ.
        for (std::size_t s = 0; s < counts.size() && s < e.fixedSamples.size(); ++s)
            if (e.fixedSamples[s]) counts[s] = -1;
        return counts;
    };

    int before = failures();
    const FfprobeReading ff = readWithFfprobe(file, seekTo);
    EXPECT_EQ(ff.error, "");
    EXPECT_EQ(packetsOf(ff.packets), packetsOf(e.packets)) << "ffprobe's packets per stream";
    EXPECT_EQ(ff.bytes, e.bytes) << "ffprobe's bytes per stream";
    EXPECT_TRUE(!ff.durations.empty() && std::abs(ff.durations[0] - video) <= slack)
        << "ffprobe's video duration " << (ff.durations.empty() ? -1 : ff.durations[0]) << ", expected "
        << video;
    EXPECT_TRUE(ff.landing.has_value()) << "ffprobe found nothing after a seek to " << seekTo << " s";
    if (ff.landing) expectWritersKeyFrame(*ff.landing, e, "ffprobe");
    // Each verdict is whether that player's checks added no failure.
    verdicts["ffprobe"] = failures() == before;

    before = failures();
    const GstReading gst = readWithGstreamer(file, seekTo);
    EXPECT_EQ(gst.error, "");
    // avidemux names its pads by kind and number: video_0, audio_0, audio_1...
    std::map<std::string, long> pads, bytes;
    // A copy, so fixed-sample pads can be set to -1 without touching the reading.
    std::map<std::string, long> buffers = gst.buffers;
    unsigned videos = 0, audios = 0;
    for (std::size_t s = 0; s < e.types.size(); ++s) {
        const bool audio = e.types[s] == "auds";
        // Audio and video pads are numbered separately, in stream order, and any type but "auds"
        // counts as video.
        const std::string pad = (audio ? "audio_" : "video_") + std::to_string(audio ? audios++ : videos++);
        // A stream the file holds nothing of (a reference's stream that a
        // fragment has no chunks of) gets no pad at all.
        if (e.bytes[s] == 0 && e.packets[s] == 0 && !gst.buffers.count(pad)) continue;
        pads[pad] = e.packets[s];
        bytes[pad] = e.bytes[s];
        // Setting both sides to -1 also adds the pad to buffers when GStreamer reported none.
        if (s < e.fixedSamples.size() && e.fixedSamples[s]) pads[pad] = buffers[pad] = -1;
    }
    EXPECT_EQ(buffers, pads) << "GStreamer's buffers per pad";
    EXPECT_EQ(gst.bytes, bytes) << "GStreamer's bytes per pad";
    EXPECT_NEAR(gst.duration, longest, slack) << "GStreamer's duration";
    EXPECT_TRUE(gst.landing.has_value()) << "GStreamer found nothing after a seek to " << seekTo << " s";
    if (gst.landing) expectWritersKeyFrame(*gst.landing, e, "GStreamer");
    verdicts["gstreamer"] = failures() == before;

    before = failures();
    const MplayerReading mp = readWithMplayer(file);
    EXPECT_EQ(mp.error, "");
    EXPECT_NEAR(mp.length, video, slack) << "MPlayer's length";
    EXPECT_TRUE(mp.seekable) << "MPlayer found no index to seek by";
    // MPlayer counts an empty chunk (a dropped frame) as a frame too. Where
    // the header declares a sound stream that holds nothing (a reference's
    // stream a fragment has no chunks of), MEncoder's copy reports one
    // frame more than the index holds (MEncoder 1.5, while ffprobe and
    // GStreamer find every frame): one more is allowed there.
    bool silentSound = false;
    // Any audio stream with no bytes lets MEncoder report one video frame more than the index
    // holds.
    for (std::size_t s = 0; s < e.types.size(); ++s)
        if (e.types[s] == "auds" && e.bytes[s] == 0) silentSound = true;
    if (silentSound) {
        EXPECT_GE(mp.videoFrames, e.videoChunks) << "MPlayer's video frames";
        EXPECT_LE(mp.videoFrames, e.videoChunks + 1) << "MPlayer's video frames";
    } else {
        EXPECT_EQ(mp.videoFrames, e.videoChunks) << "MPlayer's video frames";
    }
    // Compared with the first audio stream's total, the figure on MEncoder's first Audio stream
    // line.
    EXPECT_EQ(mp.audioBytes, e.audioBytes) << "MPlayer's audio bytes";
    verdicts["mplayer"] = failures() == before;
    return verdicts;
}

Expectation expectationOf(const AviLayout& layout, const std::vector<IndexRow>& rows,
                          const std::function<std::optional<bool>(const IndexRow&)>& writerKey) {
    // Video frames, and interleaved DV frames (picture and sound).
    const auto isVideo = [](const IndexRow& r) { return r.id[2] == 'd' || r.id.substr(2) == "__"; };
    const auto streamOf = [](const IndexRow& r) {
        return static_cast<unsigned>((r.id[0] - '0') * 10 + (r.id[1] - '0'));
    };
    Expectation e;
    const std::size_t n = layout.streams.size();
    e.packets.assign(n, 0);
    // chunks counts every row of a stream; packets counts only rows with data.
    std::vector<std::uint64_t> chunks(n, 0), bytes(n, 0);
    for (const IndexRow& r : rows) {
        const unsigned s = streamOf(r);
        // Rows whose stream number lies beyond the layout's streams are ignored.
        if (s >= n) continue;
        ++chunks[s];
        bytes[s] += r.size;
        if (r.size > 0) ++e.packets[s];
        // Only video rows of stream 0 become frames. writerKeys[k] is the writer's key flag for
        // the kth such row, empty where writerKey gives none.
        if (s != 0 || !isVideo(r)) continue;
        e.writerKeys.push_back(writerKey(r));
        ++e.videoChunks;
    }
    bool firstAudio = true;
    for (std::size_t s = 0; s < n; ++s) {
        const StreamHeaderView& h = layout.streams[s];
        const bool audio = h.type == "auds";
        // Units are whole samples, by integer division, for fixed-sample audio and chunks
        // otherwise. For example, 58 chunks at scale 1 and rate 25 give 2.32 s, and 176400 bytes
        // with sampleSize 4 at rate 44100 give 1 s.
        const double units = audio && h.sampleSize > 0 ? static_cast<double>(bytes[s] / h.sampleSize)
                                                       : static_cast<double>(chunks[s]);
        e.types.push_back(h.type);
        e.fixedSamples.push_back(audio && h.sampleSize > 0);
        e.bytes.push_back(static_cast<long>(bytes[s]));
        e.durations.push_back(units * h.scale / h.rate);
        // Only the first audio stream's bytes go into audioBytes.
        if (audio && firstAudio) {
            e.audioBytes = static_cast<long>(bytes[s]);
            firstAudio = false;
        }
    }
    // Seconds per frame of stream 0; at() throws when the layout has no streams.
    e.frameSeconds = static_cast<double>(layout.streams.at(0).scale) / layout.streams.at(0).rate;
    return e;
}

}  // namespace tolvane::test::players
