#pragma once
// The picture as the FFmpeg decoder delivered it (its own planes and format), kept by
// reference beside the 32-bit frame converted from it, so that a consumer that writes the same
// format (the encoder) can take it without converting back. Nobody writes to its planes.

#include <memory>

extern "C" {
struct AVFrame;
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
