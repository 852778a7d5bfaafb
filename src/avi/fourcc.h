// Four-character codes as the walks compare them.
//
// An identifier is 4 raw bytes held with a terminating zero and compared as a
// C string. That is deliberate, not sloppiness: a zero byte inside the code
// ends the string early, so four zero bytes read as "" (which matters for the
// zero-filled stretches the scan steps over), and the data-chunk test is a
// substring test ("db", "dc", "wb") on that string.
#pragma once

#include <cstdint>
#include <cstring>

namespace tolvane::avi {

struct FourCC {
    char s[5] = {0, 0, 0, 0, 0};

    FourCC() = default;
    explicit FourCC(const std::uint8_t* raw) { set(raw); }
    void set(const std::uint8_t* raw) {
        std::memcpy(s, raw, 4);
        s[4] = 0;
    }
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(s); }

    // Whole-string, case-sensitive comparison ("LIST", "movi", "idx1", ...).
    bool is(const char* code) const { return std::strcmp(s, code) == 0; }
    // The code's string contains `part`.
    bool contains(const char* part) const { return std::strstr(s, part) != nullptr; }
    // The code's string is contained in `whole` (so "" is contained in anything).
    bool within(const char* whole) const { return std::strstr(whole, s) != nullptr; }
    // The first byte is zero, so the code reads as "": what the zero-filled
    // stretches that recorders pre-allocate behind the last chunk look like
    // to the movie-list scan, which steps over them 16 bytes at a time.
    // Only the first byte counts: a stretch of zeros may end part-way into
    // the 4 bytes read.
    bool startsWithZero() const { return s[0] == 0; }
};

// A movie-list chunk that carries stream data: two ASCII digits (the stream
// number) followed by the two letters of what it carries. The types that
// writers put there: "db"/"dc" (video), "wb" (audio), "__" (interleaved DV,
// one frame of picture and sound), "pc" (a palette change of a video
// stream), "tx" and "sb" (text, subtitles). The digit test works on signed
// bytes, so 0x80 and above are never digits.
bool isDataChunk(const FourCC& id);

// Two ASCII digits and then two letters, digits or '_': the shape of a
// stream's chunk id, whatever its type. A type the writers above do not use
// is believed only for a stream the header declares, and only where the
// chunk leads exactly to the next chunk (the scan decides that).
bool hasStreamChunkShape(const FourCC& id);

// The chunks that count as frames: video ("db"/"dc") and interleaved DV
// ("__"). Only meaningful for data chunks.
inline bool isVideoChunk(const FourCC& id) {
    return (id.s[2] == 'd' && (id.s[3] == 'b' || id.s[3] == 'c')) || (id.s[2] == '_' && id.s[3] == '_');
}

// A palette change: part of its video stream, but no frame, never a place
// to start decoding, and not counted in the stream's length.
inline bool isPaletteChange(const FourCC& id) { return id.s[2] == 'p' && id.s[3] == 'c'; }

// Stream number from the id's two digits. Only meaningful for data chunks.
inline unsigned streamNumber(const FourCC& id) {
    return static_cast<unsigned>(id.s[0] - '0') * 10 + static_cast<unsigned>(id.s[1] - '0');
}

// The inspection's form-type test: the 4 bytes at offset 8 with the fourth
// replaced by zero must read "AVI". "AVI " and "AVIX" both pass.
bool formTypeIsAvi(const std::uint8_t* fourBytes);

// "ix" followed by two digits: a per-stream standard index chunk that AVI 2.0
// writers put inside the movie list.
bool isStreamIndexChunk(const FourCC& id);

// The stream a standard index chunk indexes, from its two digits. Only
// meaningful where isStreamIndexChunk holds.
inline unsigned indexedStreamNumber(const FourCC& id) {
    return static_cast<unsigned>(id.s[2] - '0') * 10 + static_cast<unsigned>(id.s[3] - '0');
}

// Writes the 4-byte id of stream n's standard index chunk ("ix00".."ix99").
inline void putStreamIndexId(std::uint8_t* out, unsigned n) {
    out[0] = 'i';
    out[1] = 'x';
    out[2] = static_cast<std::uint8_t>('0' + n / 10);
    out[3] = static_cast<std::uint8_t>('0' + n % 10);
}

}  // namespace tolvane::avi
