#pragma once
// A reader for RIFF files: AVI (idx1 index, OpenDML super-index over AVIX extensions, or a
// scan of the movi list when neither exists) and WAV. It only finds the streams, their
// headers and where their chunks lie; decoding is the caller's.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class TRIFFReader {
public:
    // Why a file could not be read as AVI or WAV.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct TChunk {
        uint64_t Offset;  // of the chunk's data in the file
        uint32_t Size;    // data bytes; 0 for a dropped video frame (repeat the previous one)
        bool Key;         // decoding can start here
    };

    struct TStream {
        uint32_t Type = 0;  // "vids", "auds", ... as a little-endian fourcc
        uint32_t Handler = 0;
        uint32_t Scale = 1;
        uint32_t Rate = 0;  // samples per second = Rate / Scale
        uint32_t Start = 0;
        uint32_t Length = 0;  // as the header says, in the stream's samples
        uint32_t SampleSize = 0;
        std::vector<uint8_t> Format;  // the stream format: a bitmap header or a wave format
        std::vector<TChunk> Chunks;   // in stream order, all inside the file
        std::vector<uint64_t> ByteStarts;  // stream bytes before each chunk
        uint64_t TotalBytes = 0;

        bool IsVideo() const;
        bool IsAudio() const;
        // The chunk holding stream byte `byte` (ByteStarts must be filled), or Chunks.size().
        size_t ChunkOfByte(uint64_t byte) const;
    };

    enum TKind { KindNone, KindAVI, KindWAV };

    TRIFFReader() = default;
    ~TRIFFReader();
    TRIFFReader(const TRIFFReader&) = delete;
    TRIFFReader& operator=(const TRIFFReader&) = delete;

    // Opens and parses; throws Error when the file cannot be opened or is neither AVI nor WAV
    // with at least one usable stream. Streams whose chunks run past the end of a truncated
    // file keep only the chunks that are complete.
    void Open(const std::string& path);
    // The same on bytes held in memory (kept by the reader).
    void OpenMemory(std::vector<uint8_t> bytes);
    void Close();

    // Reads size bytes at offset; false when the file ends before.
    bool Read(uint64_t offset, void* buffer, size_t size) const;

    TKind Kind = KindNone;
    uint32_t HeaderTotalFrames = 0;  // the main AVI header's claim
    uint64_t FileSize = 0;
    std::vector<TStream> Streams;

    static constexpr uint32_t FourCC(const char (&s)[5])
    {
        return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 |
               uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24;
    }

private:
    void Parse();
    void ParseWAV(uint64_t riff_end);
    void ParseAVI(uint64_t riff_end);
    void ParseHeaderList(uint64_t begin, uint64_t end);
    void ParseStreamList(uint64_t begin, uint64_t end);
    void ReadSuperIndex(TStream& stream, const std::vector<uint8_t>& indx);
    void ReadStandardIndex(TStream& stream, uint64_t offset, uint32_t size);
    void ReadIdx1(uint64_t offset, uint32_t size);
    void ScanMovi(uint64_t begin, uint64_t end, int depth);
    void AddChunk(size_t stream, uint64_t offset, uint32_t size, bool key);
    void Finish();

    int Fd = -1;
    std::vector<uint8_t> Memory;
    bool InMemory = false;
    std::vector<std::vector<uint8_t>> SuperIndexes;  // per stream, the "indx" chunk
    std::vector<uint64_t> MoviLists;  // offsets of each movi list's "movi" fourcc, and ends
    std::vector<uint64_t> MoviEnds;
    bool HaveIdx1 = false;
    uint64_t Idx1Offset = 0;
    uint32_t Idx1Size = 0;
};
