// The recorders the end-to-end suites make AVI files with, at test time:
// ffmpeg (MPEG-4, H.264, DV), MEncoder, GStreamer's avimux, OpenCV's own
// writer and the DV capture program dvgrab. One recipe per recorder, shared
// by the suite that repairs their files and the one that rebuilds them from
// a reference recording.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::test::recorders {

// What to record. `content` picks the picture and tone (0: the test
// picture and 440 Hz; 1: another picture and 660 Hz), so that two
// recordings with the same settings differ in every frame. DV is always
// 720x576 PAL, whatever `width` and `height` say.
struct Take {
    int content = 0;
    int seconds = 4;  // at 25 frames a second
    int width = 160;
    int height = 120;
    int videoKbps = 0;  // 0: the recorder's own default
};

struct Recorder {
    const char* name;
    const char* video;  // the video codec, as a reader would name it
    // Records `take` into `out`, using `dir` for what it needs on the way;
    // returns why it could not, or "".
    std::string (*record)(const std::filesystem::path& dir, const std::filesystem::path& out, const Take& take);
};

// "ffmpeg" (MPEG-4 "XVID" and MP3), "ffmpeg_h264" (libx264 and MP3),
// "mencoder" (MPEG-4 and MP3), "gstreamer" (avenc_mpeg4 and MP3 in
// avimux), "opencv" (MJPEG, no sound), "ffmpeg_dv" (DV type 2),
// "dvgrab_dv2", "dvgrab_dv2_odml" (the same in the AVI 2.0 layout) and
// "dvgrab_dv1" (one interleaved "iavs" stream).
const Recorder& recorder(const std::string& name);

}  // namespace tolvane::test::recorders
