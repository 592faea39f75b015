#pragma once
// The picture type of the whole system.
//
// Pixels are 4 bytes: blue, green, red, transparency (0 opaque, 255 fully transparent); byte 3
// is carried through every copy and resampling. Row 0 is the top row. A freshly allocated
// image is contiguous (Stride = 4 x Width, Data = Buffer). A view (SetView) keeps the parent's
// Buffer and Stride and moves Data, so Stride may exceed 4 x Width.
//
// Ownership: an image either owns Buffer (Owned true; Release frees it, to GlobalMM when that
// exists) or points into memory owned elsewhere, typically a media backend's frame buffer
// (Owned false; Release frees nothing and the memory must outlive the image's use of it).
// Frames pass between owners without copying through MoveTo and the move operations.
//
// The display size is the size at which the picture is meant to fill the output frame. Every
// operation that gives the image a new geometry sets it to the new size, except SetView and
// SetDisplaySize; Release leaves it as it was.
//
// An image belongs to one thread at a time; nothing here locks.

#include <cstdint>
#include <memory>

// The picture a decoder delivered, in its own format, that an image's pixels were converted
// from; opaque here, defined by the media backends (media/decodedpicture.h).
struct TDecodedPicture;

class TImg {
public:
    bool Owned = false;
    uint8_t* Data = nullptr;    // first byte of row 0
    uint8_t* Buffer = nullptr;  // start of the allocation (or of the outside memory)
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Stride = 0;         // bytes from one row start to the next
    int32_t DisplayWidth = 0;
    int32_t DisplayHeight = 0;
    // The decoded picture these pixels are an unchanged conversion of, at this size, for
    // consumers that take it instead (the encoder); null when there is none. Only whoever
    // knows the pixels unchanged sets it (the buffered sources, the composer for a plain
    // shot). Moves carry it; every operation here that gives new pixels or a new geometry
    // drops it, copies included, and code that writes pixels itself must drop it too.
    std::shared_ptr<const TDecodedPicture> Decoded;

    TImg() = default;
    // An allocated, contiguous width x height image with undefined pixels.
    TImg(int width, int height);
    ~TImg();
    TImg(const TImg&) = delete;
    TImg& operator=(const TImg&) = delete;
    // Same as other.MoveTo(*this).
    TImg(TImg&& other) noexcept;
    TImg& operator=(TImg&& other) noexcept;

    // Release, then a contiguous owned buffer of width x 4 x height bytes (undefined pixels).
    void Allocate(int width, int height);
    // Release, then take the geometry (display size = width x height). With copy, an owned
    // buffer of stride x height bytes receives width x 4 bytes of each row of data; without
    // copy, Data = Buffer = data and the memory stays its owner's.
    void Assign(int width, int height, int stride, uint8_t* data, bool copy);
    void Assign(int width, int height, uint8_t* data, bool copy);
    // Frees Buffer when owned; pointers, Width, Height, Stride, Owned and Decoded become zero.
    void Release();
    // Hands everything, ownership included, to target (which is released first); this image
    // becomes empty without freeing anything.
    void MoveTo(TImg& target);
    // A deep copy of source's visible pixels with source's stride and display size.
    void CopyFrom(const TImg& source);
    // Scales source into this image's current size, which must be allocated and contiguous.
    // ResampleQuality below 1: nearest neighbour; otherwise bilinear when enlarging in both
    // directions, box average else. Same size copies. Destination pixels that nearest
    // neighbour finds no source pixel for are left as they were. Bilinear needs a source of at
    // least 2 x 2 pixels; a smaller one is scaled by nearest neighbour.
    void ResampleFrom(const TImg& source);
    // Narrows the image to [left, right) x [top, bottom) of its current pixels.
    void SetView(int left, int top, int right, int bottom);

    void GetSize(int& width, int& height) const { width = Width; height = Height; }
    void GetDisplaySize(int& width, int& height) const { width = DisplayWidth; height = DisplayHeight; }
    void SetDisplaySize(int width, int height) { DisplayWidth = width; DisplayHeight = height; }
    uint8_t* GetData() const { return Data; }
    int GetWidth() const { return Width; }
    int GetHeight() const { return Height; }
    int GetStride() const { return Stride; }
    static constexpr int GetBytesPerPixel() { return 4; }
    bool IsEmpty() const { return Data == nullptr; }

    // Sets every byte of the visible pixels (Width x 4 bytes of each of Height rows) to 255.
    void FillWhite();
};

// Copies the top-left min-width x min-height pixels of source into target at the origin;
// every other target pixel becomes 0 in all four bytes.
void CopyClipped(TImg& target, const TImg& source);

// Scales source to width x height and places it at target's top-left corner, clipped to
// target; every target pixel outside it becomes 0. When width x height is target's size this
// is CopyClipped. ResampleQuality 1 and above goes through ResampleFrom into a temporary
// image; below 1 nearest-neighbour stepping writes straight into target.
void ScaleOnto(TImg& target, const TImg& source, int width, int height);

// Brings picture back to a whole width x height frame displayed at that size (after an effect
// left a view or a display size of its own): a scaled view is resampled or scaled onto a new
// frame, an unscaled one of another size is copied clipped; a whole frame is left alone.
void MakeFullFrame(TImg& picture, int32_t width, int32_t height);

// The process-wide resampling quality: -1 "Low", 0 "Standard" (initial), 1 "High", 2 "Best".
// A plain global written by the user-interface thread; the perspective effect reads it too.
extern int ResampleQuality;
void SetResampleQuality(int quality);
