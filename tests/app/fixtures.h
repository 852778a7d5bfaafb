// AVI files for driving the window end to end, made with the shared byte
// builder and handed over as Qt byte arrays and Qt paths (Chinese names
// included).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <cstdint>

#include "support/avi_builder.h"

namespace tolvane::app::test {

struct Stream {
    const char* type;  // "vids" or "auds"
    std::uint32_t scale;
    std::uint32_t rate;
    std::uint32_t length;
};

inline QByteArray toQByteArray(const tolvane::test::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Stream lists from 88 on, then a movie list of `frames` 16-byte "00dc" chunks.
inline QByteArray aviFile(const QList<Stream>& streams, int frames) {
    tolvane::test::AviBuilder builder;
    for (const Stream& stream : streams) {
        tolvane::test::StreamSpec header;
        header.type = stream.type;
        header.scale = stream.scale;
        header.rate = stream.rate;
        header.length = stream.length;
        builder.stream(header);
    }
    for (int i = 0; i < frames; ++i) builder.chunk("00dc", 16, std::uint8_t(i));
    return toQByteArray(builder.build());
}

// One video stream of `length` frames at `rate` / `scale` frames a second.
inline QByteArray videoFile(std::uint32_t scale, std::uint32_t rate, std::uint32_t length, int frames = 4) {
    return aviFile({{"vids", scale, rate, length}}, frames);
}

// A RIFF file of another form type.
inline QByteArray waveFile() {
    tolvane::test::Bytes body;
    tolvane::test::putText(body, "WAVEfmt ");
    tolvane::test::put32(body, 16);
    body.resize(body.size() + 16, 0);
    tolvane::test::Bytes file;
    tolvane::test::putText(file, "RIFF");
    tolvane::test::put32(file, std::uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return toQByteArray(file);
}

// A recording of a video and an audio stream, `pairs` pairs of chunks.
inline tolvane::test::AviBuilder recording(int pairs) { return tolvane::test::interleavedRecording(pairs); }

// A recording whose header is lost: its movie data behind 4 KiB of zeros,
// as a zeroed first sector leaves it.
inline QByteArray headerLostFile(int pairs) {
    return toQByteArray(tolvane::test::movieDataBehind(tolvane::test::Bytes(4096, 0), pairs));
}

// A good recording of the same device (same streams, another length).
inline QByteArray referenceFile() { return toQByteArray(recording(3).withIndex().build()); }

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace tolvane::app::test
