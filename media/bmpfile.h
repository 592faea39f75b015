#pragma once
// Video held as a numbered series of Windows bitmap files, one file a frame.

#include <cstdint>
#include <string>
#include <vector>

#include "media/avfile.h"

// Parses a bitmap file held in memory into a packed 32-bit bitmap (40-byte header, rows
// bottom-up). Accepts "BM" files with a 40-byte information header, 1 plane, 24 or 32 bits,
// no compression and positive width and height, honouring the pixel data offset. 32-bit
// rows are taken as stored; 24-bit pixels get a fourth byte of 255 when they equal the first
// stored (bottom-left) pixel and 0 otherwise, so that colour marks transparent areas. False
// for anything else, including a file too short for its pixels.
bool ParseBitmap(const uint8_t* data, size_t size, std::vector<uint8_t>& packed);
bool ReadBitmapFile(const std::string& path, std::vector<uint8_t>& packed);
// Writes a top-down raw 32-bit frame as a 32-bit bitmap file; false when it cannot be written.
bool WriteBitmapFile(const std::string& path, const uint8_t* frame, int width, int height);

// Reading: opening clip0007.bmp reads clip0007.bmp, clip0008.bmp, ... as frames 0, 1, ...
// (prefix "clip", first 7, 4 digits). A parameter file prefix + ".ini" may set "First" and
// "Length"; without "Length" the series runs while the next numbered file can be read. A name
// without digits is a one-frame series whose every index reads that file. Rate 25/1, no audio.
// Writing: PutFrame writes prefix + number + extension from the number in the name on, and
// Close writes the parameter file with every key.
class TBMPFile : public TAVFile {
public:
    TBMPFile();
    ~TBMPFile() override;

    void Open(const std::string& name, int mode, int streams, bool raise) override;
    void Close() override;
    // The frame at the video position, rows top-down in a buffer of the backend's; the
    // position moves on by one. "Could not get frame!" when that frame's file is missing,
    // unreadable or of another size than the first.
    uint8_t* GetFrame() override;
    void ReadFrame(uint8_t* buffer) override;
    // The cached packed bitmap of the frame at the video position; the position moves on.
    TBitmapInfoHeader* GetDIB() override;
    int GetVideoLength() override;
    void PutFrame(const uint8_t* frame) override;

    // The file name of frame index.
    std::string FrameFileName(int index) const;
    const std::string& GetPrefix() const { return Prefix; }
    int GetFirst() const { return First; }
    int GetDigitCount() const { return DigitCount; }

private:
    void SplitName(const std::string& name);
    void ReadParameterFile(bool& has_first, int& first, bool& has_length, int& length) const;
    bool FrameReadable(int index) const;
    void WriteParameterFile() const;

    int32_t FrameRowBytes = 0;
    int32_t BitmapRowBytes = 0;
    int32_t Length = 0;
    int32_t CachedIndex = -1;
    int32_t DigitCount = 0;
    int32_t First = 0;
    std::string Prefix;
    std::string Extension;
    std::vector<uint8_t> CachedBitmap;
    std::vector<uint8_t> FrameBuffer;
};
