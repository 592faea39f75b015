#pragma once
// The parts of the Video4Linux2 camera library: a capture source (a device, or recorded
// buffers in tests), the conversion of its pixel formats, and the camera that keeps the
// newest pictures of one source for the readers. The library's C exports (exports.cpp) sit
// on these.
//
// Frame indices run on the clock the camera reader assumes (kIndexRate pictures a second
// from the start of capture), not on the camera's own rate: frame i is the newest picture
// captured at or before i / kIndexRate seconds, so a camera at any rate stays in step with
// the editing clock.

#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct v4lconvert_data;
struct SwsContext;

namespace v4l2cam {

constexpr int kIndexRate = 15;

// One captured picture in the source's own format; the bytes stay the source's until the
// next call of Next or Release.
struct TRawFrame {
    const unsigned char* Data = nullptr;
    std::size_t Bytes = 0;
    std::uint32_t FourCC = 0;  // V4L2_PIX_FMT_...
    int Width = 0;
    int Height = 0;
    int BytesPerLine = 0;
    std::int64_t Time_ms = -1;  // capture time on the steady clock, -1 when unknown
};

// Size and rate asked of a device; 0 leaves the device's own.
struct TRequest {
    int Width = 0;
    int Height = 0;
    int Rate = 0;
};

// "NAME[@WIDTHxHEIGHT][@RATE]" with defaults from MONTAVO_V4L2_SIZE ("WIDTHxHEIGHT") and
// MONTAVO_V4L2_RATE; NAME is a device path ("/dev/video0", found also behind a folder the
// document's sources put in front of it) or a card name. False for a malformed request.
bool ParseCameraName(const std::string& text, std::string& name, TRequest& request);

class TCaptureSource {
public:
    enum class TRead { Frame, Timeout, Ended };
    virtual ~TCaptureSource() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Start(std::string& error) = 0;
    // Waits up to timeout_ms for the next picture. Ended: the source is gone for good
    // (error says why).
    virtual TRead Next(int timeout_ms, TRawFrame& frame, std::string& error) = 0;
    // Hands the picture of the last Next back to the source.
    virtual void Release() = 0;
    virtual void Stop() = 0;
};

// Opens a device by path (/dev/video0) or by the card name its driver reports. Null with
// the reason in error when there is none or it cannot capture.
std::unique_ptr<TCaptureSource> OpenDevice(const std::string& name, const TRequest& request,
                                           std::string& error);

// Pixel formats to 24-bit BGR with no device behind it: the plain YUV layouts (YUYV, UYVY,
// NV12, YUV 4:2:0) as ffmpeg converts them, MJPEG and whatever else libv4lconvert knows
// through it.
class TConverter {
public:
    TConverter();
    ~TConverter();
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;
    // Writes width * 3 * height bytes to bgr; false with the reason when it cannot.
    bool ToBGR24(const TRawFrame& frame, unsigned char* bgr, std::string& error);

private:
    bool Swscale(const TRawFrame& frame, int format, unsigned char* bgr, std::string& error);
    v4lconvert_data* data_ = nullptr;
    SwsContext* scaler_ = nullptr;
};

// Rows of 24-bit BGR to 32-bit BGR with a fourth byte of 0.
void ExpandBGR24(const unsigned char* bgr, std::size_t pixels, unsigned char* bgra);

// One camera: a capture thread converts each picture once into a small ring, and readers
// copy the picture of an index out of it. Every member may be called from any thread.
class TCamera {
public:
    using TClock = std::chrono::steady_clock;
    TCamera(std::unique_ptr<TCaptureSource> source, std::string name);
    ~TCamera();

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Start();
    void Stop();
    bool Capturing() const { return capturing_; }
    bool Ended() const { return ended_; }
    // Index of the newest picture on the reader's clock (while capturing, of the present
    // moment); 0 before the first.
    int LastFrameIndex() const;
    // Fills buffer (*width x *height x 4 bytes) with the picture of index (the oldest kept
    // for an index before it, the newest for one after); *width and *height are set to the
    // picture's size, and a buffer too small receives only that. False before the first
    // picture.
    bool GetFrame(int index, unsigned char* buffer, int* width, int* height) const;

    // Takes one picture as the capture thread does (tests call it without the thread).
    void Accept(const TRawFrame& frame);

private:
    struct TSlot {
        std::vector<unsigned char> Bgr;
        int Index = 0;
        int Width = 0;
        int Height = 0;
    };
    static constexpr std::size_t kRingFrames = 8;
    void Run();

    std::unique_ptr<TCaptureSource> source_;
    std::string name_;
    int width_ = 0;
    int height_ = 0;
    TConverter converter_;
    mutable std::mutex lock_;
    std::deque<TSlot> ring_;
    std::vector<TSlot> spare_;
    std::int64_t start_ms_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> capturing_{false};
    std::atomic<bool> ended_{false};
    bool conversion_reported_ = false;
};

std::int64_t Now_ms();

}  // namespace v4l2cam
