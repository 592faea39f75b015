/*
 * Turns a RIFF file or memory buffer into a table of streams, each with its format bytes and the
 * places of its chunks, without decoding anything. Open and OpenMemory clear the old state, then
 * Parse checks the form type and hands over to the WAV or the AVI parser. For AVI the headers come
 * first; chunk places then come from super-indexes, the idx1 table or a scan of the movi lists,
 * each passing through AddChunk. Finish runs last, because byte positions can be summed only over
 * the final chunk lists. Streams and SuperIndexes run in parallel, indexed by stream number.
 */
#include "media/riffreader.h"
#include "media/littleendian.h"
#include "platform/regularfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using le::Get16;
using le::Get32;
using le::Get64;

constexpr uint32_t kRIFF = TRIFFReader::FourCC("RIFF");
constexpr uint32_t kLIST = TRIFFReader::FourCC("LIST");
constexpr uint32_t kAVI = TRIFFReader::FourCC("AVI ");
constexpr uint32_t kAVIX = TRIFFReader::FourCC("AVIX");
constexpr uint32_t kWAVE = TRIFFReader::FourCC("WAVE");
constexpr uint32_t kFmt = TRIFFReader::FourCC("fmt ");
constexpr uint32_t kData = TRIFFReader::FourCC("data");
constexpr uint32_t kHdrl = TRIFFReader::FourCC("hdrl");
constexpr uint32_t kAvih = TRIFFReader::FourCC("avih");
constexpr uint32_t kStrl = TRIFFReader::FourCC("strl");
constexpr uint32_t kStrh = TRIFFReader::FourCC("strh");
constexpr uint32_t kStrf = TRIFFReader::FourCC("strf");
constexpr uint32_t kIndx = TRIFFReader::FourCC("indx");
constexpr uint32_t kMovi = TRIFFReader::FourCC("movi");
constexpr uint32_t kRec = TRIFFReader::FourCC("rec ");
constexpr uint32_t kIdx1 = TRIFFReader::FourCC("idx1");
constexpr uint32_t kVids = TRIFFReader::FourCC("vids");
constexpr uint32_t kAuds = TRIFFReader::FourCC("auds");
constexpr uint32_t kIavs = TRIFFReader::FourCC("iavs");

constexpr size_t kMaxStreams = 100;  // stream numbers are two digits
constexpr uint32_t kMaxHeaderChunk = 1 << 20;
constexpr int kMaxListDepth = 8;

// The stream number of a chunk id such as "01wb", or -1.
int StreamOf(uint32_t id)
{
    const char c0 = char(id & 0xFF), c1 = char((id >> 8) & 0xFF);
    if (c0 < '0' || c0 > '9' || c1 < '0' || c1 > '9')
        return -1;
    return (c0 - '0') * 10 + (c1 - '0');
}

// Data chunks carry pictures or sound; "##pc" (palette change) and "ix##" do not.
bool IsDataChunk(uint32_t id)
{
    const char c2 = char((id >> 16) & 0xFF), c3 = char((id >> 24) & 0xFF);
    return StreamOf(id) >= 0 && !(c2 == 'p' && c3 == 'c');
}

struct TChunkHeader {
    uint32_t Id;
    uint64_t Size;  // as the header says; it may run past the end
    uint64_t Data;  // offset of the chunk's data
    uint32_t List;  // a "LIST" chunk's list type, else 0
};

// Calls visit(header) for each chunk from begin whose 8-byte header lies before end, in file
// order, until a header cannot be read or visit returns false. Chunks are padded to even sizes.
template <class Visit>
void WalkChunks(const TRIFFReader& reader, uint64_t begin, uint64_t end, Visit visit)
{
    // Each round moves on by at least the 8 header bytes, so chunks of size 0 cannot stall the
    // loop.
    for (uint64_t at = begin; at + 8 <= end;) {
        uint8_t bytes[8];
        if (!reader.Read(at, bytes, 8))
            break;
        TChunkHeader chunk{Get32(bytes), Get32(bytes + 4), at + 8, 0};
        // The list type is only peeked at: Data still points at it, so a caller that descends into
        // the list starts at Data + 4.
        if (chunk.Id == kLIST && chunk.Size >= 4 && reader.Read(chunk.Data, bytes, 4))
            chunk.List = Get32(bytes);
        if (!visit(chunk))
            break;
        at = chunk.Data + chunk.Size + (chunk.Size & 1);
    }
}

}  // namespace

bool TRIFFReader::TStream::IsVideo() const
{
    return Type == kVids || Type == kIavs;
}

bool TRIFFReader::TStream::IsAudio() const
{
    return Type == kAuds;
}

size_t TRIFFReader::TStream::ChunkOfByte(uint64_t byte) const
{
    if (byte >= TotalBytes)
        return Chunks.size();
    // upper_bound finds the first chunk that starts after the byte; the one before it holds the
    // byte. With starts 0, 100, 100 and a total of 250, byte 100 gives 3 - 1 = 2, so the empty
    // chunk 1 is passed over. The first start is 0, so the result cannot go below zero.
    auto it = std::upper_bound(ByteStarts.begin(), ByteStarts.end(), byte);
    return size_t(it - ByteStarts.begin()) - 1;
}

TRIFFReader::~TRIFFReader()
{
    Close();
}

// Both open calls begin with this, so it must empty the lists that parsing only appends to.
// Idx1Offset and Idx1Size may stay stale, as they are read only while HaveIdx1 is set.
void TRIFFReader::Close()
{
    if (Fd >= 0)
        ::close(Fd);
    Fd = -1;
    Memory.clear();
    InMemory = false;
    Kind = KindNone;
    HeaderTotalFrames = 0;
    FileSize = 0;
    Streams.clear();
    SuperIndexes.clear();
    MoviLists.clear();
    MoviEnds.clear();
    HaveIdx1 = false;
}

void TRIFFReader::Open(const std::string& path)
{
    Close();
    Fd = platform::OpenRegularFile(path);
    if (Fd < 0)
        throw Error(std::string("cannot open: ") + std::strerror(errno));
    struct stat info;
    if (::fstat(Fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Close();
        throw Error("not a regular file");
    }
    FileSize = uint64_t(info.st_size);
    try {
        Parse();
    } catch (...) {
        Close();
        throw;
    }
}

void TRIFFReader::OpenMemory(std::vector<uint8_t> bytes)
{
    Close();
    Memory = std::move(bytes);
    InMemory = true;
    FileSize = Memory.size();
    try {
        Parse();
    } catch (...) {
        Close();
        throw;
    }
}

bool TRIFFReader::Read(uint64_t offset, void* buffer, size_t size) const
{
    // Comparing with FileSize - offset avoids the sum offset + size, which could wrap around for
    // an offset taken from a damaged index.
    if (offset > FileSize || size > FileSize - offset)
        return false;
    if (size == 0)
        return true;
    if (InMemory) {
        std::memcpy(buffer, Memory.data() + offset, size);
        return true;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        // pread may deliver less than asked or be interrupted by a signal, so the loop goes on
        // until the range is complete. A result of 0 means that the file has become shorter since
        // it was opened.
        const ssize_t got = ::pread(Fd, out, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += uint64_t(got);
        size -= size_t(got);
    }
    return true;
}

void TRIFFReader::Parse()
{
    // The 12 bytes are "RIFF", a size that counts from byte 8, and the form type: a declared size
    // of 1000 ends the form at 1008.
    uint8_t header[12];
    if (!Read(0, header, sizeof header) || Get32(header) != kRIFF)
        throw Error("not a RIFF file");
    // A size past the end is a file cut short (or written as a stream): read what is there.
    const uint64_t riff_end = std::min<uint64_t>(FileSize, 8 + uint64_t(Get32(header + 4)));
    const uint32_t form = Get32(header + 8);
    if (form == kWAVE) {
        Kind = KindWAV;
        ParseWAV(riff_end);
    } else if (form == kAVI) {
        Kind = KindAVI;
        ParseAVI(riff_end);
    } else {
        throw Error("neither AVI nor WAV");
    }
    Finish();
}

// A wave file becomes one audio stream with a single chunk that covers all its sound. Only the
// first "fmt " and the first "data" chunk count, in whichever order they come.
void TRIFFReader::ParseWAV(uint64_t riff_end)
{
    TStream stream;
    stream.Type = kAuds;
    bool have_format = false, have_data = false;
    WalkChunks(*this, 12, riff_end, [&](const TChunkHeader& c) {
        const uint32_t id = c.Id;
        const uint64_t size = c.Size;
        const uint64_t data = c.Data;
        if (id == kFmt && !have_format) {
            if (size < 16 || size > kMaxHeaderChunk || data + size > FileSize)
                throw Error("bad wave format");
            stream.Format.resize(size_t(size));
            Read(data, stream.Format.data(), size_t(size));
            have_format = true;
        } else if (id == kData && !have_data) {
            const uint64_t available = std::min<uint64_t>(size, FileSize - data);
            stream.Chunks.push_back({data, uint32_t(available), true});
            have_data = true;
        }
        return true;
    });
    if (!have_format || !have_data)
        throw Error("wave file without format or data");
    const uint16_t block_align = Get16(stream.Format.data() + 12);
    const uint32_t bytes_per_second = Get32(stream.Format.data() + 8);
    // Rate / Scale gives sample frames per second: 176400 bytes per second over a block of 4 is
    // 44100. The minimum of 1 keeps that division defined when the header has a block alignment of
    // 0; Length is then 0.
    stream.Scale = std::max<uint16_t>(block_align, 1);
    stream.Rate = bytes_per_second;
    stream.SampleSize = block_align;
    stream.Length = block_align ? uint32_t(stream.Chunks[0].Size / block_align) : 0;
    Streams.push_back(std::move(stream));
    SuperIndexes.resize(1);
}

// First notes where the headers, movi lists and idx1 lie in all RIFF forms, and looks up chunks
// only afterwards, since an index may stand behind the data it describes.
void TRIFFReader::ParseAVI(uint64_t riff_end)
{
    bool have_header = false;
    uint64_t begin = 12;
    uint64_t end = riff_end;
    for (;;) {
        WalkChunks(*this, begin, end, [&](const TChunkHeader& c) {
            const uint64_t chunk_end = std::min<uint64_t>(c.Data + c.Size, end);
            if (c.List == kHdrl && !have_header) {
                // Incomplete headers are refused, while a movi list that runs past the end is only
                // clipped, as the chunks at its front are still usable.
                if (c.Data + c.Size > end)
                    throw Error("header list cut short");
                ParseHeaderList(c.Data + 4, chunk_end);
                have_header = true;
            } else if (c.List == kMovi) {
                // The offset of the "movi" fourcc itself is kept, because idx1 offsets may count
                // from it; a scan adds 4 to reach the first chunk.
                MoviLists.push_back(c.Data);
                MoviEnds.push_back(chunk_end);
            } else if (c.Id == kIdx1 && !HaveIdx1 && c.Data + c.Size <= end) {
                HaveIdx1 = true;
                Idx1Offset = c.Data;
                Idx1Size = uint32_t(c.Size);
            }
            return true;
        });
        // OpenDML: further RIFF "AVIX" forms follow the first.
        uint8_t next[12];
        if (end >= FileSize || !Read(end, next, 12) || Get32(next) != kRIFF || Get32(next + 8) != kAVIX)
            break;
        begin = end + 12;
        end = std::min<uint64_t>(FileSize, end + 8 + uint64_t(Get32(next + 4)));
    }
    if (!have_header || Streams.empty())
        throw Error("AVI file without stream headers");
    if (MoviLists.empty())
        throw Error("AVI file without movi list");

    // Super-indexes go first, as they also cover the AVIX forms. The idx1 table then serves the
    // streams without one. The scan, which has to visit the chunk headers of the movi lists one by
    // one, runs only when no stream has chunks and there is no idx1.
    bool all_indexed = true;
    for (size_t n = 0; n < Streams.size(); ++n) {
        if (!SuperIndexes[n].empty())
            ReadSuperIndex(Streams[n], SuperIndexes[n]);
        if (Streams[n].Chunks.empty())
            all_indexed = false;
    }
    if (!all_indexed) {
        for (size_t n = 0; n < Streams.size(); ++n)
            if (SuperIndexes[n].empty())
                Streams[n].Chunks.clear();
        if (HaveIdx1)
            ReadIdx1(Idx1Offset, Idx1Size);
        bool any = false;
        for (const TStream& s : Streams)
            any = any || !s.Chunks.empty();
        if (!any && !HaveIdx1)
            for (size_t k = 0; k < MoviLists.size(); ++k)
                ScanMovi(MoviLists[k] + 4, MoviEnds[k], 0);
    }
}

// Chunk ids name streams by the order of their "strl" lists, so each list adds exactly one entry,
// even one without a usable header.
void TRIFFReader::ParseHeaderList(uint64_t begin, uint64_t end)
{
    WalkChunks(*this, begin, end, [&](const TChunkHeader& c) {
        if (c.Data + c.Size > end)
            return false;
        if (c.Id == kAvih && c.Size >= 40) {
            uint8_t avih[40];
            Read(c.Data, avih, 40);
            HeaderTotalFrames = Get32(avih + 16);
        } else if (c.List == kStrl) {
            if (Streams.size() >= kMaxStreams)
                throw Error("too many streams");
            ParseStreamList(c.Data + 4, c.Data + c.Size);
        }
        return true;
    });
}

void TRIFFReader::ParseStreamList(uint64_t begin, uint64_t end)
{
    TStream stream;
    std::vector<uint8_t> indx;
    bool have_header = false;
    WalkChunks(*this, begin, end, [&](const TChunkHeader& c) {
        const uint32_t id = c.Id;
        const uint64_t size = c.Size;
        const uint64_t data = c.Data;
        if (data + size > end || size > kMaxHeaderChunk)
            return false;
        if (id == kStrh && size >= 48) {
            uint8_t strh[48];
            Read(data, strh, 48);
            stream.Type = Get32(strh);
            stream.Handler = Get32(strh + 4);
            stream.Scale = Get32(strh + 20);
            stream.Rate = Get32(strh + 24);
            stream.Start = Get32(strh + 28);
            stream.Length = Get32(strh + 32);
            stream.SampleSize = Get32(strh + 44);
            have_header = true;
        } else if (id == kStrf) {
            stream.Format.resize(size_t(size));
            Read(data, stream.Format.data(), size_t(size));
        } else if (id == kIndx && size >= 24) {
            indx.resize(size_t(size));
            Read(data, indx.data(), size_t(size));
        }
        return true;
    });
    if (!have_header) {
        stream.Type = 0;  // kept so that stream numbers stay right, never used
    }
    Streams.push_back(std::move(stream));
    SuperIndexes.push_back(std::move(indx));
}

void TRIFFReader::ReadSuperIndex(TStream& stream, const std::vector<uint8_t>& indx)
{
    const uint16_t longs_per_entry = Get16(indx.data());
    const uint8_t type = indx[3];
    const uint32_t entries = Get32(indx.data() + 4);
    if (type == 0x01) {  // the "indx" is itself a standard index
        // reuse the standard reader on the bytes in memory: offsets are absolute
        const uint64_t base = indx.size() >= 20 ? Get64(indx.data() + 12) : 0;
        const size_t stride = size_t(std::max<uint16_t>(longs_per_entry, 2)) * 4;
        // The entry count from the file is only an upper limit: the loop also stops at the last
        // entry that fits in the bytes held.
        for (uint64_t k = 0; k < entries && 24 + (k + 1) * stride <= indx.size(); ++k) {
            const uint8_t* e = indx.data() + 24 + k * stride;
            const uint32_t size = Get32(e + 4);
            // The top bit of the size marks a chunk that is not a key frame: 0x80000064 is 100
            // bytes, not a key.
            AddChunk(size_t(&stream - Streams.data()), base + Get32(e), size & 0x7FFFFFFF,
                     !(size & 0x80000000u));
        }
        return;
    }
    if (type != 0x00 || longs_per_entry != 4)
        return;
    // The 16-byte entries point to "ix##" chunks elsewhere in the file: an 8-byte offset, then the
    // size of that chunk.
    for (uint64_t k = 0; k < entries && 24 + (k + 1) * 16 <= indx.size(); ++k) {
        const uint8_t* e = indx.data() + 24 + k * 16;
        ReadStandardIndex(stream, Get64(e), Get32(e + 8));
    }
}

// Appends the chunks that one "ix##" table describes. The stream must be an element of Streams,
// since its number is computed from its address. A table that cannot be read or has another type
// is passed over, and the stream keeps the chunks of its other tables.
void TRIFFReader::ReadStandardIndex(TStream& stream, uint64_t offset, uint32_t size)
{
    // "ix##" chunk: 8-byte chunk header, 24-byte index header, then the entries.
    uint8_t header[32];
    if (size < 32 || !Read(offset, header, sizeof header))
        return;
    const uint32_t chunk_size = Get32(header + 4);
    const uint16_t longs_per_entry = Get16(header + 8);
    const uint8_t type = header[11];
    const uint32_t entries = Get32(header + 12);
    // The base is at byte 20 here but at byte 12 in ReadSuperIndex, since this buffer still begins
    // with the 8-byte chunk header.
    const uint64_t base = Get64(header + 20);
    if (type != 0x01 || longs_per_entry < 2)
        return;
    const size_t stride = size_t(longs_per_entry) * 4;
    const uint64_t available = std::min<uint64_t>(chunk_size, FileSize - offset - 8) - 24;
    const uint64_t count = std::min<uint64_t>(entries, available / stride);
    std::vector<uint8_t> table(size_t(count * stride));
    if (!Read(offset + 32, table.data(), table.size()))
        return;
    const size_t stream_number = size_t(&stream - Streams.data());
    for (uint64_t k = 0; k < count; ++k) {
        const uint8_t* e = table.data() + k * stride;
        const uint32_t bytes = Get32(e + 4);
        AddChunk(stream_number, base + Get32(e), bytes & 0x7FFFFFFF, !(bytes & 0x80000000u));
    }
}

void TRIFFReader::ReadIdx1(uint64_t offset, uint32_t size)
{
    const uint32_t count = size / 16;
    if (count == 0)
        return;
    std::vector<uint8_t> table(size_t(count) * 16);
    if (!Read(offset, table.data(), table.size()))
        return;
    // Offsets count from the "movi" fourcc of the first movi list, or (some writers) from
    // the start of the file: the first data entry tells which.
    uint64_t base = MoviLists[0];
    // Only the first data entry is probed. If its id is found at neither position, the movi base
    // stays.
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* e = table.data() + size_t(k) * 16;
        const uint32_t id = Get32(e);
        if (!IsDataChunk(id))
            continue;
        uint8_t found[4];
        const uint64_t relative = MoviLists[0] + Get32(e + 8);
        if (Read(relative, found, 4) && Get32(found) == id)
            base = MoviLists[0];
        else if (Read(Get32(e + 8), found, 4) && Get32(found) == id)
            base = 0;
        break;
    }
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* e = table.data() + size_t(k) * 16;
        const uint32_t id = Get32(e);
        if (!IsDataChunk(id))
            continue;
        const int stream = StreamOf(id);
        // A stream with a super-index gets its chunks from there; adding these too would list the
        // same pictures twice.
        if (size_t(stream) >= Streams.size() || !SuperIndexes[size_t(stream)].empty())
            continue;
        const uint32_t flags = Get32(e + 4);
        // The offset points at the chunk header, so 8 is added to reach the data: with the fourcc
        // at 2048, an entry offset of 4 means a header at 2052 and data at 2060.
        AddChunk(size_t(stream), base + Get32(e + 8) + 8, Get32(e + 12), (flags & 0x10) != 0);
    }
}

void TRIFFReader::ScanMovi(uint64_t begin, uint64_t end, int depth)
{
    WalkChunks(*this, begin, end, [&](const TChunkHeader& c) {
        // Chunks grouped in "rec " lists are taken where they stand, so stream order is kept; the
        // depth limit bounds the recursion.
        if (c.List == kRec && depth < kMaxListDepth) {
            ScanMovi(c.Data + 4, std::min<uint64_t>(c.Data + c.Size, end), depth + 1);
        } else if (IsDataChunk(c.Id) && size_t(StreamOf(c.Id)) < Streams.size()) {
            const size_t stream = size_t(StreamOf(c.Id));
            // Without an index only the first picture is known to start a sequence.
            AddChunk(stream, c.Data, uint32_t(c.Size), Streams[stream].Chunks.empty());
        }
        return true;
    });
}

void TRIFFReader::AddChunk(size_t stream, uint64_t offset, uint32_t size, bool key)
{
    // Chunks that are not wholly inside the file are left out (a file cut short).
    if (offset > FileSize || size > FileSize - offset)
        return;
    TStream& s = Streams[stream];
    // An empty picture chunk stays, as it stands for a repeated frame and keeps the frame numbers
    // in step; an empty sound chunk adds nothing.
    if (s.IsAudio() && size == 0)
        return;
    s.Chunks.push_back({offset, size, key || s.IsAudio()});
}

void TRIFFReader::Finish()
{
    for (TStream& s : Streams) {
        // Sizes 100, 0 and 150 give the starts 0, 100, 100 and a total of 250, the table that
        // ChunkOfByte searches.
        s.ByteStarts.resize(s.Chunks.size());
        uint64_t total = 0;
        for (size_t k = 0; k < s.Chunks.size(); ++k) {
            s.ByteStarts[k] = total;
            total += s.Chunks[k].Size;
        }
        s.TotalBytes = total;
    }
    bool usable = false;
    // One stream of known type with format bytes is enough; unusable ones stay in the list, so
    // that stream numbers still match.
    for (const TStream& s : Streams)
        usable = usable || ((s.IsVideo() || s.IsAudio()) && !s.Format.empty());
    if (!usable)
        throw Error("no usable stream");
}
