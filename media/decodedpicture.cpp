#include "media/decodedpicture.h"

#include <cstring>
#include <vector>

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

void ScaleToRows(SwsContext* scaler, const AVFrame* frame, std::uint8_t* first_row,
                 std::ptrdiff_t stride, int width, int height)
{
    // The library's vector code writes a row in runs of 8 pixels, so past the row's end when
    // the width is not a multiple of 8: into the next row, and from the last row past the
    // end of the buffer (with rows going up, over the row written before). Such a picture goes
    // through rows of our own with room for the runs and is copied out.
    constexpr int kRun = 8;
    const std::size_t row_bytes = std::size_t(width) * 4;
    if (width % kRun == 0) {
        std::uint8_t* planes[4] = {first_row, nullptr, nullptr, nullptr};
        int strides[4] = {int(stride), 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        return;
    }
    constexpr std::size_t kAlign = 64;
    const std::size_t padded = (std::size_t(width) + kRun - 1) / kRun * kRun * 4;
    thread_local std::vector<std::uint8_t> rows;
    rows.resize(padded * std::size_t(height) + 2 * kAlign);
    std::uint8_t* aligned = rows.data() + (kAlign - reinterpret_cast<std::uintptr_t>(rows.data()) % kAlign);
    std::uint8_t* planes[4] = {aligned, nullptr, nullptr, nullptr};
    int strides[4] = {int(padded), 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    for (int y = 0; y < height; ++y)
        std::memcpy(first_row + std::ptrdiff_t(y) * stride, aligned + std::size_t(y) * padded, row_bytes);
}

void ConvertPicture(const AVFrame* frame, std::uint8_t* pixels, int width, int height,
                    SwsContext*& scaler)
{
    const std::size_t bytes = std::size_t(width) * 4 * std::size_t(height);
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
    ScaleToRows(scaler, frame, pixels, std::ptrdiff_t(width) * 4, width, height);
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
