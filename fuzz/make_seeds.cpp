// Writes the seed corpus for the fuzz targets: small files made by the test
// fixture builder, each showing one thing the walks must cope with. Run at
// build time; the corpus is never committed.
//
//   make_seeds DIR
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/avi_builder.h"
#include "support/odml_builder.h"

using namespace tolvane::test;

namespace {

// Two streams for most seeds: video at 25 frames a second, and audio at 44100 with a sample size
// of 4, so a repair may count audio length in bytes over 4.
AviBuilder av() {
    AviBuilder b;
    b.stream({.type = "vids", .scale = 1, .rate = 25});
    b.stream({.type = "auds", .scale = 1, .rate = 44100, .sampleSize = 4});
    return b;
}

// Adds n frame and audio pairs. Frame sizes start at base and grow by one per pair, so with the
// defaults and n = 6 they run 24 to 29, alternating even and odd. The third argument is 0x00 for
// pairs 0, 3, … and 0x40 for the rest. Every audio chunk is 16 bytes.
void pairs(AviBuilder& b, int n, std::uint32_t base = 24) {
    for (int i = 0; i < n; ++i) {
        b.chunk("00dc", base + static_cast<std::uint32_t>(i), i % 3 == 0 ? 0x00 : 0x40);
        b.chunk("01wb", 16, 0x11);
    }
}

Bytes odml(bool cutInFirstSegment) {
    OdmlBuilder b({{.type = "vids", .scale = 1, .rate = 25}, {.type = "auds", .scale = 1, .rate = 44100, .sampleSize = 4}},
                  4);
    for (int s = 0; s < 3; ++s) {
        if (s > 0) b.newSegment();
        // Three pairs per segment, with a new segment opened in front of the second and third, so
        // the chunks alternate "00dc", "01wb" and index 2 is the second frame.
        for (int i = 0; i < 3; ++i) b.chunk("00dc", 24 + static_cast<std::uint32_t>(i), i == 0 ? 0x00 : 0x40).chunk("01wb", 16);
    }
    Bytes f = b.build().flat();
    // Inside the data of the first segment's third chunk.
    if (cutInFirstSegment) f.resize(static_cast<std::size_t>(b.chunks()[2].pos + 12));
    return f;
}

// A recording of MJPEG frames (each opens with a JPEG SOI) and PCM blocks.
Bytes mjpegRecording(bool withIndex) {
    AviBuilder b;
    b.stream({.type = "vids", .handler = "MJPG", .scale = 1, .rate = 25, .compression = "MJPG"});
    b.stream({.type = "auds", .scale = 1, .rate = 44100, .sampleSize = 4, .formatTag = 1});
    for (int i = 0; i < 8; ++i) {
        // Frame i is 40 + i bytes filled with i, then its head and tail are overwritten with the
        // JPEG start markers and the closing FF D9. Frame 0 has the markers at bytes 0 to 3 and 38
        // to 39.
        Bytes frame(40 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
        frame[0] = 0xFF, frame[1] = 0xD8, frame[2] = 0xFF, frame[3] = 0xE0;
        frame[frame.size() - 2] = 0xFF, frame[frame.size() - 1] = 0xD9;
        b.chunk("00dc", frame);
        b.chunk("01wb", Bytes(32, static_cast<std::uint8_t>(0x10 + i)));
    }
    b.withIndex(withIndex);
    return b.build();
}

enum class HeaderLoss { Zeroed, MidChunk, BehindMoviHeader, CutEnd, Damaged, IndexRemnants };

Bytes headerless(HeaderLoss loss) {
    // Only the zeroed case is built with an index; every other case starts from a recording with
    // none.
    Bytes f = mjpegRecording(loss == HeaderLoss::Zeroed);
    std::size_t movi = 0;
    // Takes the first "movi" in the built file; the cases below assume one is found.
    while (movi + 4 <= f.size() && !(f[movi] == 'm' && f[movi + 1] == 'o' && f[movi + 2] == 'v' && f[movi + 3] == 'i'))
        ++movi;
    const auto from = [&](std::size_t at) { return Bytes(f.begin() + static_cast<long>(at), f.end()); };
    switch (loss) {
        case HeaderLoss::Zeroed:
            // The header zeroed up to the movie list's header, the index kept.
            std::fill(f.begin(), f.begin() + static_cast<long>(movi - 8), 0);
            return f;
        case HeaderLoss::MidChunk:
            // movi + 4 is the first chunk's header; 20 more skips its 8-byte header and 12 bytes
            // of the first frame.
            return from(movi + 4 + 20);  // inside the first frame's data
        case HeaderLoss::BehindMoviHeader:
            return from(movi - 8);  // "LIST" size "movi" survives
        case HeaderLoss::CutEnd: {
            Bytes g = from(movi + 4);
            // Drops the last 20 bytes of the fragment, which starts at the first chunk.
            g.resize(g.size() - 20);
            return g;
        }
        case HeaderLoss::Damaged: {
            Bytes g = from(movi + 4);
            // Bytes 100 to 159 of the fragment take i * 37 truncated to a byte, so byte 100 gets
            // 3700 mod 256 = 116.
            for (std::size_t i = 100; i < 160 && i < g.size(); ++i) g[i] = static_cast<std::uint8_t>(i * 37);
            return g;
        }
        case HeaderLoss::IndexRemnants: {
            // The reserved room of a destroyed AVI 2.0 index: entries naming
            // "00dc" with size 0, in front of the movie data.
            Bytes g;
            // Six 16-byte entries, 96 bytes in all, come before the first chunk header, with no
            // movie list header left.
            for (int i = 0; i < 6; ++i) {
                putText(g, "00dc");
                put32(g, 0);
                put32(g, 0);
                put32(g, 0);
            }
            const Bytes rest = from(movi + 4);
            g.insert(g.end(), rest.begin(), rest.end());
            return g;
        }
    }
    // Reached only by a value outside the listed enumerators; it keeps control from running off
    // the end of the function.
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    // Each seed is a name and a builder call, so a file is made only when the loop below reaches
    // it.
    std::vector<std::pair<std::string, std::function<Bytes()>>> seeds = {
        {"clean_with_index", [] { auto b = av(); pairs(b, 6); b.withIndex(); return b.build(); }},
        {"clean_no_index", [] { auto b = av(); pairs(b, 6); return b.build(); }},
        {"video_only_odd_sizes", [] {
             AviBuilder b;
             b.stream({.type = "vids"});
             // Sizes 7, 9, … 21 are all odd, so every chunk is followed by a pad byte.
             for (int i = 0; i < 8; ++i) b.chunk("00db", 7 + 2 * static_cast<std::uint32_t>(i), 0x00);
             return b.build();
         }},
        {"rec_lists", [] {
             auto b = av();
             for (int i = 0; i < 3; ++i) {
                 // Three rec lists, each holding one frame and one audio chunk.
                 b.beginRec();
                 pairs(b, 1);
                 b.endRec();
             }
             b.withIndex();
             return b.build();
         }},
        {"junk_and_stream_index", [] {
             auto b = av();
             pairs(b, 2);
             b.junk(12);
             // A filler chunk and an "ix00" chunk sit between the pairs; namesData in the repair
             // target rejects ids of the "ix" plus two digits shape.
             b.chunk("ix00", 24, 0);
             pairs(b, 2);
             return b.build();
         }},
        {"damaged_middle", [] {
             auto b = av();
             pairs(b, 3);
             b.raw({'x', 0xFF, 0x00, 'd', 'q', 0x12, '0', '0', 'd', 'c', 0xF0, 0xFF, 0xFF, 0x7F});
             pairs(b, 3);
             b.withIndex();
             return b.build();
         }},
        {"zero_tail", [] {
             auto b = av();
             pairs(b, 4);
             // 96 zero bytes follow the last pair.
             b.raw(Bytes(96, 0));
             return b.build();
         }},
        {"cut_off_last_chunk", [] {
             auto b = av();
             pairs(b, 4);
             b.chunk("00dc", 200, 0);
             Bytes bytes = b.build();
             // Removes 150 bytes from the end of the built file, fewer than the 200 data bytes of
             // the last frame.
             bytes.resize(bytes.size() - 150);
             return bytes;
         }},
        {"hostile_sizes", [] {
             auto b = av();
             pairs(b, 2);
             Bytes bad;
             putText(bad, "00dc");
             // Neither header is followed by its data. 0xFFFFFFF8 plus the 8-byte header is
             // exactly 2^32, so a 32-bit position wraps to where it started.
             put32(bad, 0xFFFFFFF8);
             putText(bad, "JUNK");
             put32(bad, 0x7FFFFFF0);
             b.raw(bad);
             pairs(b, 2);
             return b.build();
         }},
        {"second_segment", [] {
             auto b = av();
             pairs(b, 2);
             Bytes riff;
             putText(riff, "RIFF");
             // The second header names "AVIX", which mayBeOpenDml treats as AVI 2.0, so a
             // completed run of this seed is not checked against the single-list image.
             put32(riff, 4);
             putText(riff, "AVIX");
             b.trailer(riff);
             return b.build();
         }},
        {"non_stream_list_first", [] {
             AviBuilder b;
             b.stream({.type = "vids", .listType = "odml"});
             b.stream({.type = "vids", .scale = 1, .rate = 30});
             for (int i = 0; i < 4; ++i) b.chunk("00dc", 10, 0);
             return b.build();
         }},
        // An index whose offsets count from the start of the file, as
        // GStreamer writes it, with a chunk lost in front of it.
        {"index_offsets_from_the_file_start", [] {
             auto b = av();
             pairs(b, 4);
             b.withIndex();
             Bytes f = b.build();
             // The entries begin 8 bytes behind the movie list's end, past the "idx1" header. The
             // loop assumes one entry per chunk, in build order.
             const std::uint64_t index = b.movieEnd() + 8;
             for (std::size_t i = 0; i < b.chunks().size(); ++i)
                 set32(f, index + 16 * i + 8, b.chunks()[i].offset + b.movieBase());
             // Overwrites the first id byte of chunk 3, the second audio chunk, so that entry no
             // longer leads to its chunk.
             f[b.movieBase() + b.chunks()[3].offset] = '@';
             return f;
         }},
        // Padding behind the index, inside the RIFF chunk.
        {"junk_behind_the_index", [] {
             auto b = av();
             pairs(b, 3);
             b.withIndex();
             // 8 header bytes, then 5 data bytes and a pad byte.
             b.trailer(Bytes{'J', 'U', 'N', 'K', 5, 0, 0, 0, 0, 0, 0, 0, 0, 0});
             Bytes f = b.build();
             // Resizing the RIFF chunk to the whole file puts the filler inside it.
             set32(f, 4, static_cast<std::uint32_t>(f.size() - 8));
             return f;
         }},
        // AVI 2.0: three small segments as a writer that closed the file
        // leaves them, and the same cut inside its first segment.
        {"dv_type1_iavs", [] {
            AviBuilder b;
            // The declared length of 4 matches the four chunks; patchStreamLengths counts "iavs"
            // in frames, as it does video.
            b.stream({.type = "iavs", .handler = "dvsd", .scale = 1, .rate = 25, .length = 4});
            for (int i = 0; i < 4; ++i) b.chunk("00__", 120, 0x1F);
            b.withIndex();
            return b.build();
        }},
        {"palette_text_and_unknown_types", [] {
            auto b = av();
            // A palette change, a chunk of no stream, and chunks for stream 2 and of an unknown
            // type, all mixed with regular frames and audio.
            b.chunk("00pc", 12).chunk("00dc", 30).raw(rawChunk("abcd", 8, Bytes(8, 0x11))).chunk("01wb", 40);
            b.chunk("02tx", 9).chunk("01xy", 16).chunk("00dc", 31, 0x40);
            b.withIndex();
            return b.build();
        }},
        {"rec_lists_indexed", [] {
            auto b = av();
            for (int i = 0; i < 3; ++i) b.beginRec().chunk("00dc", 50 + i).chunk("01wb", 200).endRec();
            // The index also lists the rec lists themselves; checkCompleted keeps a "rec " entry
            // only where a "LIST" stands at its offset.
            b.withIndex().withRecEntries();
            return b.build();
        }},
        // For the rebuild from a reference (MJPEG video and 16-bit stereo
        // PCM, fuzz_rebuild): recordings whose header is gone.
        {"fragment_header_zeroed", [] { return headerless(HeaderLoss::Zeroed); }},
        {"fragment_mid_chunk", [] { return headerless(HeaderLoss::MidChunk); }},
        {"fragment_behind_movi_header", [] { return headerless(HeaderLoss::BehindMoviHeader); }},
        {"fragment_cut_last_chunk", [] { return headerless(HeaderLoss::CutEnd); }},
        {"fragment_with_damage", [] { return headerless(HeaderLoss::Damaged); }},
        {"fragment_index_remnants", [] { return headerless(HeaderLoss::IndexRemnants); }},
        {"odml_three_segments", [] { return odml(false); }},
        {"odml_cut_in_the_first_segment", [] { return odml(true); }},
    };
    // Seeds are written in the order listed, each under its name in DIR.
    for (const auto& [name, make] : seeds) writeFile(dir / name, make());
    std::printf("%zu seeds in %s\n", seeds.size(), dir.string().c_str());
    return 0;
}
