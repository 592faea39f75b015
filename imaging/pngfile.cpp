/*
 * Turns an image into PNG bytes in memory with libavcodec, and optionally puts those bytes in a
 * file. EncodePng opens an encoder for the image's size, repacks the pixels into an RGB frame,
 * then drains the resulting packets into one vector. WritePng runs that whole encode before it
 * opens the path, so a failed encode leaves an existing file untouched.
 */
#include "imaging/pngfile.h"

#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/exception.h"

namespace {

// The libav free functions take the address of a pointer and null it; here that clears only the
// parameter, while unique_ptr drops its own copy.
struct TCodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct TFrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct TPacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

[[noreturn]] void Fail() { throw TError("Could not write PNG!"); }

}  // namespace

std::vector<unsigned char> EncodePng(const TImg& image)
{
    if (image.IsEmpty() || image.Width <= 0 || image.Height <= 0)
        Fail();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec)
        Fail();
    std::unique_ptr<AVCodecContext, TCodecContextFree> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, TFrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, TPacketFree> packet(av_packet_alloc());
    if (!context || !frame || !packet)
        Fail();
    context->width = image.Width;
    context->height = image.Height;
    context->pix_fmt = AV_PIX_FMT_RGB24;
    context->time_base = {1, 1};
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        Fail();

    frame->format = AV_PIX_FMT_RGB24;
    frame->width = image.Width;
    frame->height = image.Height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        Fail();
    // Both row starts are computed from their own strides, because a view's Stride can exceed 4 x
    // Width and linesize may include alignment padding. Blue-green-red becomes red-green-blue:
    // source bytes 10, 20, 30, 0 are written as 30, 20, 10.
    for (int y = 0; y < image.Height; y++) {
        const uint8_t* source = image.Data + static_cast<std::ptrdiff_t>(y) * image.Stride;
        uint8_t* target = frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < image.Width; x++, source += 4, target += 3) {
            target[0] = source[2];
            target[1] = source[1];
            target[2] = source[0];
        }
    }

    // The null frame marks the end of input, so the encoder gives out everything it still holds.
    if (avcodec_send_frame(context.get(), frame.get()) < 0 || avcodec_send_frame(context.get(), nullptr) < 0)
        Fail();
    std::vector<unsigned char> bytes;
    while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
        bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
        av_packet_unref(packet.get());
    }
    if (bytes.empty())
        Fail();
    return bytes;
}

void WritePng(const TImg& image, const std::string& path)
{
    const std::vector<unsigned char> bytes = EncodePng(image);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw TError("Could not write file!");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so the file is closed even after a short write; it also
    // reports errors from flushing buffered data.
    if (std::fclose(file) != 0 || !written)
        throw TError("Could not write file!");
}
