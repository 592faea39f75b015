/*
 * Builds a complete AVI file in memory from a few options, with pixel values computed from frame,
 * position and channel so a test can predict any byte. BuildAvi writes nested chunks through
 * ByteWriter, whose Begin leaves a size blank that End fills in, so inner chunks must be ended
 * before outer ones. The offset of each frame chunk is recorded as it is written, and the indexes
 * are made from those records afterwards. Tests save the bytes to disk and compare what a reader
 * returns with FixtureByte.
 */
#pragma once
// Hand-built AVI files of a few hundred bytes: 2 x 2 uncompressed frames, with the index
// kinds a reader meets (idx1 relative or absolute, none, OpenDML super-index over an AVIX
// extension), so that header claims, dropped frames and broken indexes can be set exactly.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "test_files.h"

namespace testfiles {

enum class AviIndex { Idx1Relative, Idx1Absolute, None, OpenDML };

// Tests also fill this by position, so the order of the members matters as much as their names.
struct AviOptions {
    int frames = 3;           // frames stored
    int header_frames = -1;   // what avih and strh claim; -1: frames
    int indexed_frames = -1;  // entries in the index; -1: frames
    AviIndex index = AviIndex::Idx1Relative;
    int bits = 32;            // 32 or 24
    // The empty chunk keeps its header and its index entry; -1 drops nothing.
    int dropped = -1;         // this frame is stored as an empty chunk
};

// Byte c of pixel (x, y) of frame k, y from the top.
inline uint8_t FixtureByte(int k, int x, int y, int c)
{
    // Values in one frame span 34 and frames are 40 apart, so neighbouring frames never share a
    // value. From frame 4 on the sum wraps: 100 + 160 = 260 is stored as 4, still clear of frames
    // 0 to 3.
    return uint8_t(100 + 40 * k + 10 * (2 * y + x) + c);
}

inline std::vector<uint8_t> FixtureFrameData(int k, int bits)
{
    std::vector<uint8_t> d;
    for (int y = 1; y >= 0; --y) {  // bottom-up
        size_t row = 0;
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < bits / 8; ++c, ++row)
                d.push_back(FixtureByte(k, x, y, c));
        // Rows are padded to a multiple of 4 bytes. At 24 bits a row has 6 bytes and gets 2 more;
        // at 32 bits it has 8 and needs none.
        for (; row % 4; ++row)
            d.push_back(0);
    }
    return d;
}

class ByteWriter {
public:
    std::vector<uint8_t> b;
    // Returns the offset of the size field, not of the tag, and End needs exactly that value. A
    // list type is written after the size and so counts towards it.
    size_t Begin(const char* tag, const char* list_type = nullptr)
    {
        PutTag(b, tag);
        const size_t at = b.size();
        Put32(b, 0);
        if (list_type)
            PutTag(b, list_type);
        return at;
    }
    void End(size_t at)
    {
        // The 4 is the size field itself. The pad byte below is added after this, so it keeps the
        // next chunk on an even offset without being counted here.
        const uint32_t size = uint32_t(b.size() - at - 4);
        std::memcpy(b.data() + at, &size, 4);
        if (b.size() & 1)
            b.push_back(0);
    }
    // Overwrites bytes already written and never grows the buffer, so the place must have been
    // reserved earlier.
    void Set32(size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
    void Set64(size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
};

inline std::vector<uint8_t> BuildAvi(const AviOptions& o)
{
    const int claimed = o.header_frames < 0 ? o.frames : o.header_frames;
    const int indexed = o.indexed_frames < 0 ? o.frames : o.indexed_frames;
    const bool odml = o.index == AviIndex::OpenDML;
    ByteWriter w;
    const size_t riff = w.Begin("RIFF", "AVI ");
    const size_t hdrl = w.Begin("LIST", "hdrl");
    const size_t avih = w.Begin("avih");
    // 40000 microseconds a frame agrees with the rate of 25 over 1 in strh below.
    for (uint32_t v : {40000u, 0u, 0u, 0x10u, uint32_t(claimed), 0u, 1u, 0u, 2u, 2u, 0u, 0u, 0u, 0u})
        Put32(w.b, v);
    w.End(avih);
    const size_t strl = w.Begin("LIST", "strl");
    const size_t strh = w.Begin("strh");
    PutTag(w.b, "vids");
    Put32(w.b, 0);
    for (uint32_t v : {0u, 0u, 0u, 1u, 25u, 0u, uint32_t(claimed), 0u, 0xFFFFFFFFu, 0u})
        Put32(w.b, v);
    for (int k = 0; k < 4; ++k)
        Put16(w.b, k < 2 ? 0 : 2);
    w.End(strh);
    const size_t strf = w.Begin("strf");
    // The height is positive, which in a bitmap header means bottom-up rows, the order
    // FixtureFrameData writes.
    for (uint32_t v : {40u, 2u, 2u})
        Put32(w.b, v);
    Put16(w.b, 1);
    Put16(w.b, uint32_t(o.bits));
    for (int k = 0; k < 6; ++k)
        Put32(w.b, 0);
    w.End(strf);
    size_t super_entries = 0;
    if (odml) {
        const size_t indx = w.Begin("indx");
        Put16(w.b, 4);
        w.b.push_back(0);
        w.b.push_back(0);  // index of indexes
        Put32(w.b, 2);
        PutTag(w.b, "00db");
        for (int k = 0; k < 3; ++k)
            Put32(w.b, 0);
        super_entries = w.b.size();
        // Reserves two 16-byte entries. Their contents depend on where the ix00 chunks land, so
        // write_movi fills them in later.
        for (int k = 0; k < 2 * 4; ++k)
            Put32(w.b, 0);
        w.End(indx);
    }
    w.End(strl);
    w.End(hdrl);

    struct Stored {
        size_t header;  // offset of the chunk header
        uint32_t size;
    };
    std::vector<Stored> stored;
    // OpenDML keeps frames 0 .. split-1 in the first RIFF and the rest in AVIX.
    const int split = odml ? (o.frames + 1) / 2 : o.frames;
    // Writes frames from to to - 1 and returns the offset of the "movi" tag. A super_slot of -1
    // leaves out the ix00 chunk.
    auto write_movi = [&](int from, int to, int super_slot) {
        const size_t movi = w.Begin("LIST", "movi");
        const size_t movi_fourcc = movi + 4;
        (void)movi_fourcc;
        for (int k = from; k < to; ++k) {
            const size_t at = w.b.size();
            const std::vector<uint8_t> data = k == o.dropped ? std::vector<uint8_t>{} : FixtureFrameData(k, o.bits);
            const size_t chunk = w.Begin("00db");
            w.b.insert(w.b.end(), data.begin(), data.end());
            w.End(chunk);
            stored.push_back({at, uint32_t(data.size())});
        }
        if (super_slot >= 0) {
            const size_t ix_at = w.b.size();
            const size_t ix = w.Begin("ix00");
            Put16(w.b, 2);
            w.b.push_back(0);
            w.b.push_back(1);  // index of chunks
            // With 4 frames and 3 indexed, the first part gets min(2, 3) - 0 = 2 entries and the
            // second min(4, 3) - 2 = 1. The max keeps a part beyond the index at 0.
            const int count = std::max(0, std::min(to, indexed) - from);
            Put32(w.b, uint32_t(count));
            PutTag(w.b, "00db");
            // Reads the first frame of this part, so each part must hold at least one; OpenDML
            // therefore needs two frames or more.
            const uint64_t base = stored[size_t(from)].header;
            Put32(w.b, uint32_t(base));
            Put32(w.b, uint32_t(base >> 32));
            Put32(w.b, 0);
            for (int k = from; k < from + count; ++k) {
                // Entries point at the data, 8 bytes past the chunk header, so the first offset is
                // 8 and, with 16 bytes of pixels, the next is 32.
                Put32(w.b, uint32_t(stored[size_t(k)].header + 8 - base));
                // The top bit marks a frame that is not a key frame, so frame 0 alone counts as
                // one.
                Put32(w.b, stored[size_t(k)].size | (k == 0 ? 0 : 0x80000000u));
            }
            w.End(ix);
            w.Set64(super_entries + size_t(super_slot) * 16, ix_at);
            // Taken after End, so the length covers the whole ix00 chunk with its header.
            w.Set32(super_entries + size_t(super_slot) * 16 + 8, uint32_t(w.b.size() - ix_at));
            w.Set32(super_entries + size_t(super_slot) * 16 + 12, uint32_t(count));
        }
        w.End(movi);
        return movi + 4;
    };
    const size_t movi_fourcc = write_movi(0, split, odml ? 0 : -1);
    if (o.index == AviIndex::Idx1Relative || o.index == AviIndex::Idx1Absolute) {
        const size_t idx1 = w.Begin("idx1");
        for (int k = 0; k < indexed && k < o.frames; ++k) {
            PutTag(w.b, "00db");
            Put32(w.b, k == 0 ? 0x10 : 0);
            const size_t at = stored[size_t(k)].header;
            // Relative offsets count from the "movi" tag, which makes the first frame's offset 4.
            Put32(w.b, uint32_t(o.index == AviIndex::Idx1Relative ? at - movi_fourcc : at));
            Put32(w.b, stored[size_t(k)].size);
        }
        w.End(idx1);
    }
    // The AVIX part is a second top-level RIFF, so the first has to be closed before it begins.
    w.End(riff);
    if (odml) {
        const size_t avix = w.Begin("RIFF", "AVIX");
        write_movi(split, o.frames, 1);
        w.End(avix);
    }
    return w.b;
}

}  // namespace testfiles
