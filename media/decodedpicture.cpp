#include "media/decodedpicture.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

TDecodedPicture::~TDecodedPicture() { av_frame_free(&Frame); }

std::shared_ptr<const TDecodedPicture> ShareDecodedPicture(const AVFrame* frame)
{
    if (!frame || !frame->buf[0])
        return nullptr;
    auto picture = std::make_shared<TDecodedPicture>();
    picture->Frame = av_frame_alloc();
    if (!picture->Frame || av_frame_ref(picture->Frame, frame) < 0)
        return nullptr;
    return picture;
}

void ConvertPicture(const AVFrame* frame, std::uint8_t* pixels, int width, int height,
                    SwsContext*& scaler)
{
    const std::size_t bytes = std::size_t(width) * 4 * std::size_t(height);
    std::uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
    int dst_stride[4] = {width * 4, 0, 0, 0};
    scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                  AVPixelFormat(frame->format), width, height, AV_PIX_FMT_BGRA,
                                  SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) {
        std::memset(pixels, 0, bytes);
        return;
    }
    // Take the picture's own matrix and range, as the command-line tools do.
    int* inv_table = nullptr;
    int src_range = 0, *table = nullptr, dst_range = 0, brightness = 0, contrast = 0,
        saturation = 0;
    if (sws_getColorspaceDetails(scaler, &inv_table, &src_range, &table, &dst_range, &brightness,
                                 &contrast, &saturation) >= 0) {
        int want_range = src_range;
        if (frame->color_range != AVCOL_RANGE_UNSPECIFIED)
            want_range = frame->color_range == AVCOL_RANGE_JPEG;
        const int* want_table = sws_getCoefficients(frame->colorspace);
        if (want_range != src_range || std::memcmp(want_table, inv_table, 4 * sizeof(int)) != 0)
            sws_setColorspaceDetails(scaler, want_table, want_range, table, dst_range, brightness,
                                     contrast, saturation);
    }
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
    // The fourth byte is transparency here (0 opaque), the opposite of alpha.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    const bool has_alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    std::uint32_t* p = reinterpret_cast<std::uint32_t*>(pixels);
    const std::size_t n = std::size_t(width) * std::size_t(height);
    if (has_alpha)
        for (std::size_t i = 0; i < n; ++i) p[i] ^= 0xFF000000u;
    else
        for (std::size_t i = 0; i < n; ++i) p[i] &= 0x00FFFFFFu;
}

namespace {

struct TThreadScaler {
    SwsContext* Scaler = nullptr;
    ~TThreadScaler() { sws_freeContext(Scaler); }
};

}  // namespace

void ConvertDecodedPicture(const TDecodedPicture& picture, std::uint8_t* pixels, int width,
                           int height)
{
    thread_local TThreadScaler scaler;
    ConvertPicture(picture.Frame, pixels, width, height, scaler.Scaler);
}
