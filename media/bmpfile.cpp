/*
 * Reads and writes a video as a run of bitmap files, one per frame. Open splits the given name
 * into a prefix, a first number, a digit count and an extension, and FrameFileName joins these
 * with an index to reach each file. When reading, GetFrame goes through ReadFrame to GetDIB, which
 * loads one file through ReadBitmapFile and ParseBitmap, caches it and moves the position on. When
 * writing, PutFrame adds a file per call, and Close records the series in a parameter file, so
 * Close has to run before the name parts change.
 */
#include "media/bmpfile.h"
#include "media/littleendian.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/regularfile.h"

namespace {

using le::Get16;
using le::Get32;
using le::Put16;
using le::Put32;

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;

// unique_ptr calls its deleter only for a non-null pointer, so fclose is not handed null when an
// open fails.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads the headers only; fills width and height when they are acceptable.
bool ParseHeaders(const uint8_t* data, size_t size, int& width, int& height, int& bits,
                  uint32_t& offset)
{
    if (size < kFileHeaderBytes + kInfoHeaderBytes || data[0] != 'B' || data[1] != 'M')
        return false;
    // The offset counts from the start of the file, not from the end of the headers. It and bits
    // are filled in even when the result is false; width and height are set only on success.
    offset = Get32(data + 10);
    const uint8_t* info = data + kFileHeaderBytes;
    // Width and height are stored as signed values. A top-down bitmap has a negative height and is
    // therefore refused by the h <= 0 test below.
    const int32_t w = int32_t(Get32(info + 4));
    const int32_t h = int32_t(Get32(info + 8));
    bits = Get16(info + 14);
    if (Get32(info) != kInfoHeaderBytes || Get16(info + 12) != 1 || (bits != 24 && bits != 32) ||
        Get32(info + 16) != 0 || w <= 0 || h <= 0)
        return false;
    // Both callers that compute row and image sizes do so only after this check has passed.
    if (!TAVFile::PictureSizeAllowed(w, h))
        return false;
    width = w;
    height = h;
    return true;
}

// The picture size a bitmap file's headers claim, before any check of it.
bool ClaimedSize(const std::string& path, int64_t& width, int64_t& height)
{
    const int fd = platform::OpenRegularFile(path);
    if (fd < 0)
        return false;
    uint8_t header[kFileHeaderBytes + kInfoHeaderBytes];
    const ssize_t got = ::read(fd, header, sizeof header);
    ::close(fd);
    if (got != ssize_t(sizeof header) || header[0] != 'B' || header[1] != 'M' ||
        Get32(header + kFileHeaderBytes) != kInfoHeaderBytes)
        return false;
    // The sign is kept, so a negative height gives false here and Open then sets no size message.
    width = int32_t(Get32(header + kFileHeaderBytes + 4));
    height = int32_t(Get32(header + kFileHeaderBytes + 8));
    return width > 0 && height > 0;
}

}  // namespace

// All the checks come before packed is resized, so a refused bitmap leaves the caller's vector as
// it was.
bool ParseBitmap(const uint8_t* data, size_t size, std::vector<uint8_t>& packed)
{
    int width = 0, height = 0, bits = 0;
    uint32_t offset = 0;
    if (!ParseHeaders(data, size, width, height, bits, offset))
        return false;
    // Rows of 24-bit files are padded to a multiple of four bytes: a width of 5 gives 15 bytes of
    // pixels and a row of 16. Rows of 32 bits need no padding.
    const size_t file_row = bits == 32 ? size_t(width) * 4 : (size_t(width) * 3 + 3) & ~size_t(3);
    // The last row needs only its pixels, not its padding.
    const size_t pixel_bytes = file_row * size_t(height - 1) + size_t(width) * size_t(bits / 8);
    // Testing offset first keeps the subtraction from wrapping below zero. For a 24-bit picture of
    // 5 by 2, pixel_bytes is 16 + 15 = 31.
    if (offset > size || size - offset < pixel_bytes)
        return false;
    const size_t row = size_t(width) * 4;
    packed.resize(sizeof(TBitmapInfoHeader) + row * size_t(height));
    FillBitmapInfoHeader(*reinterpret_cast<TBitmapInfoHeader*>(packed.data()), width, height);
    uint8_t* out = packed.data() + sizeof(TBitmapInfoHeader);
    const uint8_t* in = data + offset;
    if (bits == 32) {
        for (int y = 0; y < height; ++y)
            std::memcpy(out + size_t(y) * row, in + size_t(y) * file_row, row);
        return true;
    }
    // Width and height are at least 1 and the length has been checked, so these three bytes exist.
    // The first stored row is the bottom one.
    const uint8_t key0 = in[0], key1 = in[1], key2 = in[2];
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = in + size_t(y) * file_row;
        uint8_t* d = out + size_t(y) * row;
        for (int x = 0; x < width; ++x, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = (s[0] == key0 && s[1] == key1 && s[2] == key2) ? 255 : 0;
        }
    }
    return true;
}

bool ReadBitmapFile(const std::string& path, std::vector<uint8_t>& packed)
{
    // Only a regular file, and only the bytes its headers call for: the headers are read and
    // checked before anything else.
    const int fd = platform::OpenRegularFile(path);
    if (fd < 0)
        return false;
    // Once fdopen succeeds the stream owns the descriptor and closes it; only on failure must it
    // be closed by hand.
    FilePtr file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return false;
    }
    std::vector<uint8_t> bytes(kFileHeaderBytes + kInfoHeaderBytes);
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return false;
    int width = 0, height = 0, bits = 0;
    uint32_t offset = 0;
    if (!ParseHeaders(bytes.data(), bytes.size(), width, height, bits, offset))
        return false;
    const size_t file_row = bits == 32 ? size_t(width) * 4 : (size_t(width) * 3 + 3) & ~size_t(3);
    // This counts the last row with its padding, which a file may lack, so the total is capped at
    // the file's size below. A 24-bit picture of 5 by 2 at offset 54 needs 54 + 32 = 86 bytes, but
    // an 85-byte file still passes ParseBitmap. A file too short for its pixels is refused there.
    const uint64_t needed = uint64_t(offset) + file_row * size_t(height);
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return false;
    const size_t total = size_t(std::min<uint64_t>(needed, uint64_t(info.st_size)));
    const size_t have = bytes.size();
    if (total > have) {
        bytes.resize(total);
        if (std::fread(bytes.data() + have, 1, total - have, file.get()) != total - have)
            return false;
    }
    return ParseBitmap(bytes.data(), bytes.size(), packed);
}

bool WriteBitmapFile(const std::string& path, const uint8_t* frame, int width, int height)
{
    if (width <= 0 || height <= 0 || frame == nullptr)
        return false;
    const size_t row = size_t(width) * 4;
    const size_t image = row * size_t(height);
    // Fields not set below stay zero, among them the compression field, which ParseHeaders
    // requires to be zero.
    uint8_t header[kFileHeaderBytes + kInfoHeaderBytes] = {};
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, uint32_t(sizeof header + image));
    Put32(header + 10, uint32_t(sizeof header));
    uint8_t* info = header + kFileHeaderBytes;
    Put32(info, kInfoHeaderBytes);
    Put32(info + 4, uint32_t(width));
    Put32(info + 8, uint32_t(height));
    Put16(info + 12, 1);
    Put16(info + 14, 32);
    Put32(info + 20, uint32_t(image));
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file || std::fwrite(header, 1, sizeof header, file.get()) != sizeof header)
        return false;
    // The frame is top-down while a bitmap with positive height is stored bottom-up, so the last
    // row goes out first.
    for (int y = height - 1; y >= 0; --y)
        if (std::fwrite(frame + size_t(y) * row, 1, row, file.get()) != row)
            return false;
    // Buffered data may only reach the disk on closing, so the result of fclose counts. The file
    // is released first because the deleter would drop that result and close it a second time.
    return std::fclose(file.release()) == 0;
}

TBMPFile::TBMPFile()
{
    Extensions = {"bmp"};
    Description = "BMP file input and output";
    Capabilities = CapGetFrame | CapReadFrame | CapGetDIB;
}

TBMPFile::~TBMPFile()
{
    // The parameter file of a series being written is saved here if nobody called Close; the base
    // class destructor can no longer reach this override.
    TBMPFile::Close();
}

std::string TBMPFile::FrameFileName(int index) const
{
    if (DigitCount == 0)
        return Prefix + Extension;
    // Added as 64-bit, so First near the 32-bit limit does not overflow. With First 7 and four
    // digits, index 3 gives 0010. Numbers that outgrow the digit count are written in full, and a
    // negative First from the parameter file gives a minus sign before the padded digits, as in
    // -0002.
    const long long number = (long long)First + index;
    std::string digits = std::to_string(number < 0 ? -number : number);
    if (digits.size() < size_t(DigitCount))
        digits.insert(0, size_t(DigitCount) - digits.size(), '0');
    return Prefix + (number < 0 ? "-" : "") + digits + Extension;
}

void TBMPFile::SplitName(const std::string& name)
{
    // The extension runs from the last dot of the whole path, even one in a folder name.
    const size_t dot = name.rfind('.');
    const size_t stem_end = dot == std::string::npos ? name.size() : dot;
    Extension = name.substr(stem_end);
    // Only the digits directly before the extension count as the frame number: a2b0007.bmp has
    // prefix a2b, digit count 4 and first 7.
    size_t run_start = stem_end;
    while (run_start > 0 && name[run_start - 1] >= '0' && name[run_start - 1] <= '9')
        --run_start;
    DigitCount = int32_t(stem_end - run_start);
    First = 0;
    if (DigitCount > 0) {
        // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE
        // would otherwise be taken for this call's.
        errno = 0;
        const long long value = std::strtoll(name.c_str() + run_start, nullptr, 10);
        if (errno == ERANGE || value > std::numeric_limits<int32_t>::max()) {
            // A number too large for a frame number: the name is taken as it is.
            DigitCount = 0;
            run_start = stem_end;
        } else {
            First = int32_t(value);
        }
    }
    Prefix = name.substr(0, run_start);
}

// Uses Prefix, so SplitName must run first. Keys must match exactly, a repeated key takes its last
// value, and first and length stay untouched when their key is absent.
void TBMPFile::ReadParameterFile(bool& has_first, int& first, bool& has_length, int& length) const
{
    has_first = has_length = false;
    // A parameter file holds a few short lines; more than this is not one.
    constexpr size_t kMostBytes = 64 * 1024;
    const int fd = platform::OpenRegularFile(Prefix + ".ini");
    if (fd < 0)
        return;
    std::string text(kMostBytes, '\0');
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got <= 0)
        return;
    text.resize(size_t(got));
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;  // a last line without a line feed is not read
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        // Section lines such as [Parameters] have no equals sign and are passed over here.
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const long value = std::strtol(line.c_str() + equals + 1, nullptr, 10);
        const int clamped = int(std::max<long>(std::numeric_limits<int32_t>::min(),
                                               std::min<long>(value, std::numeric_limits<int32_t>::max())));
        if (key == "First") {
            has_first = true;
            first = clamped;
        } else if (key == "Length") {
            has_length = true;
            length = std::max(0, clamped);
        }
    }
}

// Checks only the headers. A file with cut-off pixels or another picture size still counts as
// readable here, and fails later in GetDIB.
bool TBMPFile::FrameReadable(int index) const
{
    const int fd = platform::OpenRegularFile(FrameFileName(index));
    if (fd < 0)
        return false;
    FilePtr file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return false;
    }
    uint8_t header[kFileHeaderBytes + kInfoHeaderBytes];
    if (std::fread(header, 1, sizeof header, file.get()) != sizeof header)
        return false;
    int width, height, bits;
    uint32_t offset;
    return ParseHeaders(header, sizeof header, width, height, bits, offset);
}

void TBMPFile::Open(const std::string& name, int mode, int streams, bool raise)
{
    // Must come before anything else changes: closing a series being written still needs its old
    // prefix, first number and length for the parameter file.
    Close();
    Refusal.clear();
    if (mode == ModeRead && (streams & StreamVideo)) {
        std::vector<uint8_t> first_bitmap;
        if (!ReadBitmapFile(name, first_bitmap)) {
            int64_t width = 0, height = 0;
            // Tells a picture refused for its size from other failures, so that Refusal is set
            // only for the former.
            if (ClaimedSize(name, width, height) && !PictureSizeAllowed(width, height))
                Refusal = PictureSizeMessage(width, height);
        } else {
            const auto* header = reinterpret_cast<const TBitmapInfoHeader*>(first_bitmap.data());
            Width = header->biWidth;
            Height = header->biHeight;
            Rate = 25;
            Scale = 1;
            FrameRowBytes = Width * 4;
            BitmapRowBytes = Width * 4;
            // Neither the bitmap read nor a frame buffer is kept: a series whose pictures
            // nobody asks for costs nothing while it is open.
            CachedIndex = -1;
            VideoPosition = 0;
            Mode = ModeRead;
            Streams |= StreamVideo;

            SplitName(name);
            bool has_first, has_length;
            int first = 0, length = 0;
            ReadParameterFile(has_first, first, has_length, length);
            // Frame 0 then is the file with this number, not the one that was opened, while Width
            // and Height still come from the opened file. GetDIB refuses frames of another size.
            if (has_first && first != First)
                First = first;
            // A length from the parameter file holds when its first and last frames are
            // there; otherwise the series runs as far as its files do.
            if (has_length && (length <= 1 || DigitCount == 0 ||
                               (FrameReadable(0) && FrameReadable(length - 1)))) {
                Length = length;
            } else {
                // Frame 0 is counted without a probe. With clip0007 to clip0009 present and
                // clip0010 missing, the loop stops at 3.
                Length = 1;
                if (DigitCount > 0)
                    while (Length < std::numeric_limits<int32_t>::max() && FrameReadable(Length))
                        ++Length;
            }
        }
    } else if (mode == ModeWrite && (streams & StreamVideo) && Width > 0 && Height > 0) {
        SplitName(name);
        FrameRowBytes = BitmapRowBytes = Width * 4;
        Length = 0;
        VideoPosition = 0;
        Mode = ModeWrite;
        Streams |= StreamVideo;
    }
    CheckOpened(mode, streams, raise);
}

void TBMPFile::Close()
{
    // Runs before Length is cleared below. A series without any written frame leaves no parameter
    // file.
    if (Mode == ModeWrite && Length > 0)
        WriteParameterFile();
    CachedBitmap.clear();
    CachedBitmap.shrink_to_fit();
    FrameBuffer.clear();
    FrameBuffer.shrink_to_fit();
    CachedIndex = -1;
    Length = 0;
    TAVFile::Close();
}

TBitmapInfoHeader* TBMPFile::GetDIB()
{
    CheckReading();
    CheckVideo();
    // The position moves on after each call, so the cache serves a repeat only after seeking back
    // to the same frame. The returned pointer lasts until another frame is loaded or the file is
    // closed.
    if (CachedIndex != VideoPosition) {
        CachedBitmap.clear();
        CachedIndex = -1;
    }
    if (CachedBitmap.empty()) {
        std::vector<uint8_t> bitmap;
        if (!ReadBitmapFile(FrameFileName(VideoPosition), bitmap))
            throw AVFileErrorGetVideo();
        const auto* header = reinterpret_cast<const TBitmapInfoHeader*>(bitmap.data());
        // Checked before the cache is filled and the position moved, so a failed call leaves the
        // position on the same frame. ReadFrame relies on this match, since it copies by Width and
        // Height.
        if (header->biWidth != Width || header->biHeight != Height)
            throw AVFileErrorGetVideo();
        CachedBitmap = std::move(bitmap);
        CachedIndex = VideoPosition;
    }
    ++VideoPosition;
    return reinterpret_cast<TBitmapInfoHeader*>(CachedBitmap.data());
}

uint8_t* TBMPFile::GetFrame()
{
    const size_t bytes = size_t(FrameRowBytes) * size_t(Height);
    // The buffer is allocated on the first call and reused, so each call overwrites the frame
    // returned before.
    if (FrameBuffer.size() != bytes) {
        try {
            FrameBuffer.assign(bytes, 0);
        } catch (const std::bad_alloc&) {
            FrameBuffer.clear();
            throw AVFileErrorMemory();
        }
    }
    ReadFrame(FrameBuffer.data());
    return FrameBuffer.data();
}

void TBMPFile::ReadFrame(uint8_t* buffer)
{
    const TBitmapInfoHeader* bitmap = GetDIB();
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(bitmap + 1);
    // Turns the bottom-up bitmap top-down: with a height of 3, output row 0 comes from stored row
    // 2. The caller's buffer must hold Width * 4 * Height bytes.
    for (int y = 0; y < Height; ++y)
        std::memcpy(buffer + size_t(y) * FrameRowBytes,
                    pixels + size_t(Height - 1 - y) * BitmapRowBytes, size_t(FrameRowBytes));
}

int TBMPFile::GetVideoLength()
{
    CheckOpen();
    CheckVideo();
    return Length;
}

void TBMPFile::PutFrame(const uint8_t* frame)
{
    CheckWriting();
    CheckVideo();
    // Length doubles as the index of the next file. It grows only after a successful write, so a
    // failed frame is not counted and the next call uses the same name again.
    if (!WriteBitmapFile(FrameFileName(Length), frame, Width, Height))
        throw AVFileErrorPutVideo();
    ++Length;
    ++VideoPosition;
}

void TBMPFile::WriteParameterFile() const
{
    std::ofstream out(Prefix + ".ini", std::ios::binary | std::ios::trunc);
    // Each line ends in a line feed because ReadParameterFile ignores an unfinished last line. It
    // reads back only First and Length.
    out << "[Parameters]\n"
        << "First=" << First << "\n"
        << "Length=" << Length << "\n"
        << "Rate=" << Rate << "\n"
        << "Scale=" << Scale << "\n"
        << "Width=" << Width << "\n"
        << "Height=" << Height << "\n";
}
