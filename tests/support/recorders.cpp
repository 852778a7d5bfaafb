#include "support/recorders.h"

#include <stdexcept>
#include <system_error>

#include "support/players.h"
#include "support/shell.h"

namespace tolvane::test::recorders {

namespace fs = std::filesystem;

namespace {

std::string ran(const Captured& c, const std::string& what) {
    return c.status == 0 ? "" : what + " failed: " + c.output;
}

std::string num(int n) { return std::to_string(n); }

// Test picture and tone as ffmpeg makes them, for the recorders that take a
// file or encode with ffmpeg.
std::string sources(const Take& t) {
    return std::string("-f lavfi -i ") + (t.content == 0 ? "testsrc" : "testsrc2") + "=size=" + num(t.width) +
           "x" + num(t.height) + ":rate=25:duration=" + num(t.seconds) + " -f lavfi -i sine=frequency=" +
           (t.content == 0 ? "440" : "660") + ":sample_rate=44100:duration=" + num(t.seconds) + " ";
}

std::string ffmpegBitrate(const Take& t) { return t.videoKbps > 0 ? "-b:v " + num(t.videoKbps) + "k " : ""; }

std::string ffmpegMpeg4(const fs::path&, const fs::path& out, const Take& t) {
    return ran(shell("ffmpeg -nostdin -v error -y " + sources(t) + "-c:v mpeg4 -vtag XVID -g 25 " +
                     ffmpegBitrate(t) + "-c:a libmp3lame " + quote(out)),
               "ffmpeg");
}

// Without B-frames, as cameras that put H.264 into AVI files write it: an
// AVI file holds no presentation times, and frames out of order leave the
// readers to guess them.
std::string ffmpegH264(const fs::path&, const fs::path& out, const Take& t) {
    if (shell("ffmpeg -hide_banner -h encoder=libx264").output.find("libx264") == std::string::npos)
        return "this ffmpeg has no libx264 encoder";
    return ran(shell("ffmpeg -nostdin -v error -y " + sources(t) +
                     "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -bf 0 " + ffmpegBitrate(t) +
                     "-c:a libmp3lame " + quote(out)),
               "ffmpeg (libx264)");
}

std::string mencoder(const fs::path& dir, const fs::path& out, const Take& t) {
    const fs::path source = dir / (out.stem().string() + "-source.avi");
    const std::string made = ran(
        shell("ffmpeg -nostdin -v error -y " + sources(t) + "-c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le " +
              quote(source)),
        "ffmpeg (the source)");
    if (!made.empty()) return made;
    const std::string rate = t.videoKbps > 0 ? ":vbitrate=" + num(t.videoKbps) : "";
    const std::string why =
        ran(shell("mencoder -really-quiet " + quote(source) + " -ovc lavc -lavcopts vcodec=mpeg4:keyint=25" +
                  rate + " -oac mp3lame -o " + quote(out)),
            "mencoder");
    std::error_code ignored;
    fs::remove(source, ignored);
    return why;
}

// GStreamer's avimux behind avenc_mpeg4. (GStreamer 1.22's avenc_mpeg4 is
// known to stamp frames 2^63 ns in some pipelines, which makes avimux clip
// frames or write all the sound first; this one, run by gst-launch, gets
// frames stamped n / 25 s and interleaved with the sound, as the readers'
// durations and packet counts in the suites show.)
std::string gstreamer(const fs::path&, const fs::path& out, const Take& t) {
    const int frames = t.seconds * 25;
    // 1024 samples a buffer, as many as fit in the video's length.
    const int blocks = t.seconds * 44100 / 1024;
    const std::string rate = t.videoKbps > 0 ? " bitrate=" + num(t.videoKbps * 1000) : "";
    return ran(shell("gst-launch-1.0 -q videotestsrc " + std::string(t.content == 0 ? "" : "pattern=snow ") +
                     "num-buffers=" + num(frames) + " ! video/x-raw,width=" + num(t.width) +
                     ",height=" + num(t.height) + ",framerate=25/1 ! avenc_mpeg4 gop-size=25" + rate +
                     " ! avimux name=mux ! filesink location=" + quote(out) + " audiotestsrc " +
                     (t.content == 0 ? "" : "freq=660 ") + "num-buffers=" + num(blocks) +
                     " samplesperbuffer=1024 ! audio/x-raw,rate=44100 ! lamemp3enc ! mux."),
               "gst-launch-1.0");
}

std::string opencv(const fs::path&, const fs::path& out, const Take& t) {
    const std::string python = players::pythonWith("cv2");
    if (python.empty()) return "python3-opencv is not installed";
    // OpenCV's own writer (not FFmpeg's, which OpenCV also offers).
    const std::string script =
        "import cv2, numpy as np, sys\n"
        "out, content, frames, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), "
        "int(sys.argv[4]), int(sys.argv[5])\n"
        "w = cv2.VideoWriter(out, cv2.CAP_OPENCV_MJPEG, cv2.VideoWriter_fourcc(*'MJPG'), 25, (width, height))\n"
        "assert w.isOpened()\n"
        "for i in range(frames):\n"
        "    img = np.zeros((height, width, 3), np.uint8)\n"
        "    img[:, :, content] = (i * 7) % 256\n"
        "    cv2.putText(img, str(i), (10, height * 2 // 3), cv2.FONT_HERSHEY_SIMPLEX, 2, (255, 255, 255), 3)\n"
        "    w.write(img)\n"
        "w.release()\n";
    return ran(shell(python + " -c " + quote(script) + " " + quote(out) + " " + num(t.content) + " " +
                     num(t.seconds * 25) + " " + num(t.width) + " " + num(t.height)),
               "OpenCV");
}

// Raw PAL DV (picture and 48 kHz sound in each frame), as a DV camera sends
// it, for the DV recorders to put into AVI files; made once per take.
std::string rawDv(const fs::path& dir, const Take& t, fs::path& dv) {
    dv = dir / (t.content == 0 && t.seconds == 4 ? std::string("source.dv")
                                                 : "source-" + num(t.content) + "-" + num(t.seconds) + ".dv");
    if (fs::exists(dv)) return "";
    return ran(shell("ffmpeg -nostdin -v error -y -f lavfi -i " +
                     std::string(t.content == 0 ? "testsrc" : "testsrc2") +
                     "=size=720x576:rate=25:duration=" + num(t.seconds) + " -f lavfi -i sine=frequency=" +
                     (t.content == 0 ? "440" : "660") + ":sample_rate=48000:duration=" + num(t.seconds) +
                     " -target pal-dv -f dv " + quote(dv)),
               "ffmpeg (raw DV)");
}

std::string ffmpegDv(const fs::path& dir, const fs::path& out, const Take& t) {
    fs::path dv;
    if (const std::string made = rawDv(dir, t, dv); !made.empty()) return made;
    return ran(shell("ffmpeg -nostdin -v error -y -i " + quote(dv) + " -c copy " + quote(out)), "ffmpeg");
}

// dvgrab, the capture program, writing a raw DV file into an AVI file of
// the given format ("dv1": one interleaved "iavs" stream; "dv2": a video
// and an audio stream) with its further options.
std::string dvgrab(const fs::path& dir, const fs::path& out, const Take& t, const std::string& format,
                   const std::string& options) {
    if (shell("command -v dvgrab").status != 0) return "dvgrab is not installed";
    fs::path dv;
    if (const std::string made = rawDv(dir, t, dv); !made.empty()) return made;
    const fs::path prefix = dir / (out.stem().string() + "-");
    // dvgrab now and then never ends (its reader and writer threads wait
    // for each other, before it has written anything): each try is given
    // a minute, and a few tries are made.
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::error_code ignored;
        fs::remove(prefix.string() + "001.avi", ignored);
        why = ran(shell("timeout 60 dvgrab -noavc -input " + quote(dv) + " -format " + format + " " + options +
                        " " + quote(prefix)),
                  "dvgrab");
        if (why.empty()) break;
    }
    if (!why.empty()) return why;
    std::error_code ec;
    fs::rename(prefix.string() + "001.avi", out, ec);
    return ec ? "dvgrab wrote no " + prefix.string() + "001.avi" : "";
}

const Recorder kRecorders[] = {
    {"ffmpeg", "mpeg4", ffmpegMpeg4},
    {"ffmpeg_h264", "h264", ffmpegH264},
    {"mencoder", "mpeg4", mencoder},
    {"gstreamer", "mpeg4", gstreamer},
    {"opencv", "mjpeg", opencv},
    {"ffmpeg_dv", "dvvideo", ffmpegDv},
    {"dvgrab_dv2", "dvvideo",
     [](const fs::path& dir, const fs::path& out, const Take& t) { return dvgrab(dir, out, t, "dv2", ""); }},
    {"dvgrab_dv2_odml", "dvvideo",
     [](const fs::path& dir, const fs::path& out, const Take& t) {
         return dvgrab(dir, out, t, "dv2", "-opendml");
     }},
    {"dvgrab_dv1", "dvvideo",
     [](const fs::path& dir, const fs::path& out, const Take& t) { return dvgrab(dir, out, t, "dv1", ""); }},
};

}  // namespace

const Recorder& recorder(const std::string& name) {
    for (const Recorder& r : kRecorders)
        if (name == r.name) return r;
    throw std::invalid_argument("no recorder " + name);
}

}  // namespace tolvane::test::recorders
