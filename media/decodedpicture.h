#pragma once
// The picture as the FFmpeg decoder delivered it (its own planes and format), kept by
// reference beside the 32-bit frame converted from it, so that a consumer that writes the same
// format (the encoder) can take it without converting back. Nobody writes to its planes.

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
struct AVFrame;
struct SwsContext;
}

struct TDecodedPicture {
    TDecodedPicture() = default;
    ~TDecodedPicture();
    TDecodedPicture(const TDecodedPicture&) = delete;
    TDecodedPicture& operator=(const TDecodedPicture&) = delete;

    AVFrame* Frame = nullptr;  // a reference of its own to the decoder's buffers
};

// A new reference to frame's buffers; null for a frame without refcounted buffers or when
// the reference fails.
std::shared_ptr<const TDecodedPicture> ShareDecodedPicture(const AVFrame* frame);

// sws_scale of frame by scaler into height rows of width 32-bit pixels, stride bytes apart
// (negative: each row above the one before in memory), writing nothing outside those rows.
void ScaleToRows(SwsContext* scaler, const AVFrame* frame, std::uint8_t* first_row,
                 std::ptrdiff_t stride, int width, int height);

// Converts frame into 32-bit pixels (blue, green, red, fourth byte 0, or transparency where
// the format has alpha) of width x height, rows width x 4 bytes apart, in the frame's own
// matrix and range, scaling when the sizes differ. scaler is the caller's context, made or
// replaced here as the frame needs (sws_getCachedContext); without one the pixels are black.
void ConvertPicture(const AVFrame* frame, std::uint8_t* pixels, int width, int height,
                    SwsContext*& scaler);
// The same for a decoded picture, with a context of the calling thread's own: the bytes the
// FFmpeg backend gives for its frame.
void ConvertDecodedPicture(const TDecodedPicture& picture, std::uint8_t* pixels, int width,
                           int height);
