// Pixel-format conversion without a device. The plain YUV layouts go through libswscale:
// libv4lconvert takes their video-range luma as full range (blacks at 16, colours up to 17
// levels off). Everything else (MJPEG, vendor formats) goes through libv4lconvert, which is
// given device operations that answer only the capability query, so it converts buffers and
// never touches hardware.

#include <libv4l-plugin.h>
#include <libv4lconvert.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "camera/v4l2/capture.h"

namespace v4l2cam {

namespace {

// Stands in for a driver when libv4lconvert asks about its device. The capability answer describes
// a streaming capture device; every other request fails with ENOTTY, as it does for a request a
// device does not support.
int RecordedIoctl(void*, int, unsigned long request, void* argument)
{
    if (request == VIDIOC_QUERYCAP) {
        auto* capability = static_cast<v4l2_capability*>(argument);
        std::memset(capability, 0, sizeof *capability);
        std::strcpy(reinterpret_cast<char*>(capability->driver), "montavo");
        std::strcpy(reinterpret_cast<char*>(capability->card), "converter");
        capability->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        // Both fields carry the same flags, so a caller reading either one sees a capture device.
        capability->device_caps = capability->capabilities;
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

ssize_t NoRead(void*, int, void*, size_t)
{
    errno = EINVAL;
    return -1;
}

ssize_t NoWrite(void*, int, const void*, size_t)
{
    errno = EINVAL;
    return -1;
}

const libv4l_dev_ops* RecordedOps()
{
    // Built once, on first use, and static because the converter keeps using the operations after
    // its creation.
    static const libv4l_dev_ops ops = [] {
        libv4l_dev_ops o{};
        o.ioctl = RecordedIoctl;
        o.read = NoRead;
        o.write = NoWrite;
        return o;
    }();
    return &ops;
}

// The libswscale layout of a plain YUV format, or none.
AVPixelFormat SwscaleFormat(std::uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return AV_PIX_FMT_YUYV422;
    case V4L2_PIX_FMT_UYVY: return AV_PIX_FMT_UYVY422;
    case V4L2_PIX_FMT_NV12: return AV_PIX_FMT_NV12;
    case V4L2_PIX_FMT_YUV420: return AV_PIX_FMT_YUV420P;
    // No layout sends the picture to libv4lconvert instead.
    default: return AV_PIX_FMT_NONE;
    }
}

}  // namespace

// The descriptor is -1 since no device is open; all access goes through the operations given here.
// A failed creation leaves data_ null, which ToBGR24 reports.
TConverter::TConverter()
    : data_(v4lconvert_create_with_dev_ops(-1, nullptr, RecordedOps()))
{
}

TConverter::~TConverter()
{
    if (data_ != nullptr)
        v4lconvert_destroy(data_);
    // Accepts null, the state when no picture has gone through Swscale.
    sws_freeContext(scaler_);
}

bool TConverter::Swscale(const TRawFrame& frame, int format, unsigned char* bgr, std::string& error)
{
    const auto layout = AVPixelFormat(format);
    const int width = frame.Width, height = frame.Height;
    const bool packed = layout == AV_PIX_FMT_YUYV422 || layout == AV_PIX_FMT_UYVY422;
    // A driver may pad its rows, so its own line length is used where known. Otherwise rows are
    // taken as tight: 2 bytes a pixel for the packed layouts, 1 for the luma plane of the others.
    const int luma_line = frame.BytesPerLine > 0 ? frame.BytesPerLine : (packed ? width * 2 : width);
    const std::size_t luma_bytes = std::size_t(luma_line) * std::size_t(height);
    // Chroma has half the rows, rounded up: 5 rows of luma go with 3 of chroma.
    const std::size_t chroma_lines = std::size_t(height + 1) / 2;
    // Adds up what the scaler will read, to refuse a truncated buffer before it is read past its
    // end. At 640x480 with tight rows, YUYV needs 1280 * 480 = 614400 bytes, and NV12 and YUV
    // 4:2:0 need 307200 + 153600 = 460800.
    std::size_t needed = luma_bytes;
    if (layout == AV_PIX_FMT_NV12)
        needed += std::size_t(luma_line) * chroma_lines;
    else if (layout == AV_PIX_FMT_YUV420P)
        needed += 2 * std::size_t((luma_line + 1) / 2) * chroma_lines;
    if (frame.Bytes < needed) {
        error = "the picture holds fewer bytes than its format needs";
        return false;
    }
    // Returns the same context while size and layout stay the same; otherwise it frees the old one
    // and makes another. Storing the result straight back keeps scaler_ from pointing at a freed
    // context.
    scaler_ = sws_getCachedContext(scaler_, width, height, layout, width, height, AV_PIX_FMT_BGR24,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) {
        error = "the converter could not be created";
        return false;
    }
    const uint8_t* planes[4] = {frame.Data, nullptr, nullptr, nullptr};
    int lines[4] = {luma_line, 0, 0, 0};
    if (layout == AV_PIX_FMT_NV12) {
        // The interleaved chroma plane follows the luma directly and shares its line length,
        // padding included.
        planes[1] = frame.Data + luma_bytes;
        lines[1] = luma_line;
    } else if (layout == AV_PIX_FMT_YUV420P) {
        // The two chroma planes follow one another, each with half the luma line length. At
        // 640x480 the first starts at byte 307200 and the second 320 * 240 = 76800 bytes later.
        const int chroma_line = (luma_line + 1) / 2;
        planes[1] = frame.Data + luma_bytes;
        planes[2] = planes[1] + std::size_t(chroma_line) * chroma_lines;
        lines[1] = lines[2] = chroma_line;
    }
    uint8_t* targets[4] = {bgr, nullptr, nullptr, nullptr};
    // Output rows are packed without padding, as the caller sized bgr for width * 3 * height
    // bytes.
    int target_lines[4] = {width * 3, 0, 0, 0};
    sws_scale(scaler_, planes, lines, 0, height, targets, target_lines);
    return true;
}

bool TConverter::ToBGR24(const TRawFrame& frame, unsigned char* bgr, std::string& error)
{
    // Checked ahead of the format choice, so without a converter the plain YUV layouts are refused
    // as well.
    if (data_ == nullptr) {
        error = "the converter could not be created";
        return false;
    }
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Data == nullptr || frame.Bytes == 0) {
        error = "empty picture";
        return false;
    }
    if (const AVPixelFormat layout = SwscaleFormat(frame.FourCC); layout != AV_PIX_FMT_NONE)
        return Swscale(frame, layout, bgr, error);
    // Everything not set below stays zero. Source and target have the same size, so only the pixel
    // format changes.
    v4l2_format source{}, target{};
    source.type = target.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    source.fmt.pix.width = target.fmt.pix.width = std::uint32_t(frame.Width);
    source.fmt.pix.height = target.fmt.pix.height = std::uint32_t(frame.Height);
    source.fmt.pix.pixelformat = frame.FourCC;
    source.fmt.pix.field = target.fmt.pix.field = V4L2_FIELD_NONE;
    source.fmt.pix.bytesperline = std::uint32_t(frame.BytesPerLine);
    // The bytes actually present, which for compressed pictures differ from one to the next.
    source.fmt.pix.sizeimage = std::uint32_t(frame.Bytes);
    target.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    target.fmt.pix.bytesperline = std::uint32_t(frame.Width) * 3;
    const std::size_t bytes = std::size_t(frame.Width) * 3 * std::size_t(frame.Height);
    target.fmt.pix.sizeimage = std::uint32_t(bytes);
    // libv4lconvert reads its source without writing it; its interface is not const.
    const int written = v4lconvert_convert(data_, &source, &target,
                                           const_cast<unsigned char*>(frame.Data),
                                           int(frame.Bytes), bgr, int(bytes));
    // Compared as int so that a negative result counts as failure; as an unsigned size, -1 would
    // look like plenty. A short result is a failure too, since part of bgr would be left
    // unwritten.
    if (written < int(bytes)) {
        const char* message = v4lconvert_get_error_message(data_);
        error = message != nullptr && *message != 0 ? message : "conversion failed";
        // Trailing line ends are cut because the caller puts the text into a line of its own.
        while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
            error.pop_back();
        return false;
    }
    return true;
}

void ExpandBGR24(const unsigned char* bgr, std::size_t pixels, unsigned char* bgra)
{
    // Reads 3 bytes and writes 4 per pixel, so the two buffers must not overlap. A 640x480 picture
    // reads 921600 bytes and fills 1228800.
    for (std::size_t i = 0; i < pixels; i++) {
        bgra[0] = bgr[0];
        bgra[1] = bgr[1];
        bgra[2] = bgr[2];
        bgra[3] = 0;
        bgr += 3;
        bgra += 4;
    }
}

}  // namespace v4l2cam
