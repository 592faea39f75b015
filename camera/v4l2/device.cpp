// A Video4Linux2 capture device with memory-mapped buffers: each picture is converted once,
// straight out of the driver's buffer, which then goes back to the driver.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "camera/v4l2/capture.h"

namespace v4l2cam {

namespace {

// Repeats a call that a signal interrupted, so callers see only real results. errno is still that
// of the last attempt when it returns -1.
int Ioctl(int fd, unsigned long request, void* argument)
{
    int result;
    do
        result = ::ioctl(fd, request, argument);
    while (result == -1 && errno == EINTR);
    return result;
}

// Reads errno, so it has to be called right after the failing call, before another one can change
// it.
std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Formats libv4lconvert turns into BGR, cheapest first.
constexpr std::uint32_t kPreferred[] = {
    V4L2_PIX_FMT_BGR24, V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_UYVY,
    V4L2_PIX_FMT_NV12,  V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG,
};

bool CanCapture(const v4l2_capability& capability)
{
    // With V4L2_CAP_DEVICE_CAPS set, capabilities covers the whole physical device and device_caps
    // this node alone. A metadata node of a webcam would otherwise pass for its video node.
    const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                                   ? capability.device_caps
                                   : capability.capabilities;
    // Streaming is required because the pictures are taken through mapped buffers, not by read.
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
}

// Opens path as a capture device; -1 with the reason otherwise.
int OpenCapture(const std::string& path, v4l2_capability& capability, std::string& error)
{
    // Non-blocking, so neither a FIFO nor a busy device can hold the caller.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = SystemError("cannot open " + path);
        return -1;
    }
    struct stat info{};
    // Rules out ordinary files, directories and FIFOs before any video request is sent.
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        ::close(fd);
        error = path + " is not a video device";
        return -1;
    }
    if (Ioctl(fd, VIDIOC_QUERYCAP, &capability) != 0 || !CanCapture(capability)) {
        ::close(fd);
        error = path + " is not a video capture device";
        return -1;
    }
    // The caller owns the descriptor from here; the failing paths above have closed theirs.
    return fd;
}

// Configure must succeed before Start. After that each Next that returns a picture is paired with
// a Release, which gives the buffer back to the driver.
class TV4L2Device : public TCaptureSource {
public:
    TV4L2Device(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // Streaming ends before the buffers are unmapped, and the descriptor closes last because
    // stopping needs it. This also cleans up after a Configure that failed halfway, as buffers_
    // holds only those mapped so far.
    ~TV4L2Device() override
    {
        Stop();
        for (const TBuffer& buffer : buffers_)
            ::munmap(buffer.Start, buffer.Length);
        ::close(fd_);
    }

    bool Configure(const TRequest& request, std::string& error)
    {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Starts from the device's present format, so whatever the request leaves open keeps its
        // current value.
        if (Ioctl(fd_, VIDIOC_G_FMT, &format) != 0) {
            error = SystemError("cannot read the format of " + path_);
            return false;
        }
        format.fmt.pix.pixelformat = ChooseFormat(format.fmt.pix.pixelformat);
        // The size is taken only as a pair; with either one 0 the device keeps its own.
        if (request.Width > 0 && request.Height > 0) {
            format.fmt.pix.width = std::uint32_t(request.Width);
            format.fmt.pix.height = std::uint32_t(request.Height);
        }
        format.fmt.pix.field = V4L2_FIELD_ANY;
        // The values read above belong to the old format and size, so zero leaves the driver to
        // work out new ones.
        format.fmt.pix.bytesperline = 0;
        format.fmt.pix.sizeimage = 0;
        if (Ioctl(fd_, VIDIOC_S_FMT, &format) != 0) {
            error = SystemError("cannot set the format of " + path_);
            return false;
        }
        // The driver may adjust what was asked instead of refusing it, so the format it settled on
        // is read back. Pictures are described by these values, not by the request.
        pixel_format_ = format.fmt.pix.pixelformat;
        width_ = int(format.fmt.pix.width);
        height_ = int(format.fmt.pix.height);
        bytes_per_line_ = int(format.fmt.pix.bytesperline);
        if (request.Rate > 0) {
            v4l2_streamparm parameters{};
            parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // The rate is set as the time between pictures: 30 a second is 1/30.
            parameters.parm.capture.timeperframe.numerator = 1;
            parameters.parm.capture.timeperframe.denominator = std::uint32_t(request.Rate);
            Ioctl(fd_, VIDIOC_S_PARM, &parameters);  // a camera without rates keeps its own
        }
        v4l2_requestbuffers buffers{};
        buffers.count = 4;
        buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffers.memory = V4L2_MEMORY_MMAP;
        // The driver may grant another number than the 4 asked for. One buffer is held during
        // conversion, so with fewer than 2 it would have nowhere to put the next picture.
        if (Ioctl(fd_, VIDIOC_REQBUFS, &buffers) != 0 || buffers.count < 2) {
            error = SystemError("cannot get capture buffers of " + path_);
            return false;
        }
        for (std::uint32_t i = 0; i < buffers.count; i++) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) {
                error = SystemError("cannot query a capture buffer of " + path_);
                return false;
            }
            // The offset is the one the driver reported for this buffer and identifies it to mmap.
            void* start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                                 buffer.m.offset);
            if (start == MAP_FAILED) {
                error = SystemError("cannot map a capture buffer of " + path_);
                return false;
            }
            // Position in buffers_ equals the driver's buffer index, which Next relies on when it
            // looks up a picture.
            buffers_.push_back({start, buffer.length});
        }
        return true;
    }

    int Width() const override { return width_; }
    int Height() const override { return height_; }

    bool Start(std::string& error) override
    {
        // The driver can fill only queued buffers, so all are handed over before streaming starts.
        // Stop takes them all out again, which is why each Start queues the full set.
        for (std::uint32_t i = 0; i < buffers_.size(); i++) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            buffer.index = i;
            if (Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) {
                error = SystemError("cannot queue a capture buffer");
                return false;
            }
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
            error = SystemError("cannot start streaming");
            return false;
        }
        // Set only once streaming runs, so Stop does nothing after a failed Start.
        streaming_ = true;
        return true;
    }

    TRead Next(int timeout_ms, TRawFrame& frame, std::string& error) override
    {
        pollfd wait{fd_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, timeout_ms);
        // A signal during the wait is no error; it falls through to Timeout, and the caller simply
        // asks again.
        if (ready < 0 && errno != EINTR) {
            error = SystemError("waiting for a picture");
            return TRead::Ended;
        }
        if (ready <= 0)
            return TRead::Timeout;
        // An error flag ends the capture only when no picture is waiting, so one already delivered
        // is still taken.
        if ((wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (wait.revents & POLLIN) == 0) {
            error = "the device is gone";
            return TRead::Ended;
        }
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
            // The descriptor is non-blocking, so a buffer that is not ready after all gives EAGAIN
            // here instead of a wait.
            if (errno == EAGAIN)
                return TRead::Timeout;
            error = SystemError("cannot take a picture");
            return TRead::Ended;
        }
        // Only one buffer is remembered, so Release must come before the next Next; otherwise the
        // earlier one would not return to the driver.
        held_ = int(buffer.index);
        // Points into the mapped buffer without a copy. The driver may overwrite it once Release
        // has queued it again.
        frame.Data = static_cast<const unsigned char*>(buffers_[buffer.index].Start);
        frame.Bytes = buffer.bytesused;
        frame.FourCC = pixel_format_;
        frame.Width = width_;
        frame.Height = height_;
        frame.BytesPerLine = bytes_per_line_;
        // Stamped when the picture is taken from the queue, on the clock that TCamera counts its
        // indices with.
        frame.Time_ms = Now_ms();
        return TRead::Frame;
    }

    void Release() override
    {
        // Makes a second Release, or one after Stop, harmless: a buffer must not be queued twice.
        if (held_ < 0)
            return;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = std::uint32_t(held_);
        Ioctl(fd_, VIDIOC_QBUF, &buffer);
        held_ = -1;
    }

    void Stop() override
    {
        if (!streaming_)
            return;
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Stopping the stream also removes every buffer from the driver's queues, so the held one
        // is forgotten below and not queued again.
        Ioctl(fd_, VIDIOC_STREAMOFF, &type);
        streaming_ = false;
        held_ = -1;
    }

private:
    struct TBuffer {
        void* Start;
        std::size_t Length;
    };

    std::uint32_t ChooseFormat(std::uint32_t current) const
    {
        std::vector<std::uint32_t> offered;
        v4l2_fmtdesc description{};
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The driver lists one format per index and fails past the last, which ends the loop.
        while (Ioctl(fd_, VIDIOC_ENUM_FMT, &description) == 0) {
            offered.push_back(description.pixelformat);
            description.index++;
        }
        // Our order of preference decides, not the device's: one that lists MJPEG before YUYV
        // still gets YUYV. If nothing matches, the current format stays and the conversion has to
        // cope with it.
        for (std::uint32_t wanted : kPreferred)
            for (std::uint32_t format : offered)
                if (format == wanted)
                    return format;
        return current;
    }

    int fd_;
    std::string path_;
    std::vector<TBuffer> buffers_;
    std::uint32_t pixel_format_ = 0;
    int width_ = 0;
    int height_ = 0;
    int bytes_per_line_ = 0;
    // Index of the buffer lent out by Next, or -1 when there is none.
    int held_ = -1;
    bool streaming_ = false;
};

}  // namespace

std::unique_ptr<TCaptureSource> OpenDevice(const std::string& name, const TRequest& request,
                                           std::string& error)
{
    v4l2_capability capability{};
    std::string path = name;
    int fd = -1;
    // A leading slash marks a path, which is opened directly and reports its own error. Anything
    // else is looked up as a card name on /dev/video0 to /dev/video63.
    if (!name.empty() && name[0] == '/') {
        fd = OpenCapture(name, capability, error);
    } else {
        // A card name as the driver reports it.
        for (int n = 0; n < 64 && fd < 0; n++) {
            const std::string candidate = "/dev/video" + std::to_string(n);
            // Numbers without a usable device are expected during the search, so their errors are
            // dropped in favour of the single one below.
            std::string ignored;
            const int tried = OpenCapture(candidate, capability, ignored);
            if (tried < 0)
                continue;
            // The name must match exactly, and the lowest-numbered device wins when several cards
            // share it. The others are closed at once.
            if (name == reinterpret_cast<const char*>(capability.card)) {
                fd = tried;
                path = candidate;
            } else {
                ::close(tried);
            }
        }
        if (fd < 0)
            error = "no video capture device has the name " + name;
    }
    if (fd < 0)
        return nullptr;
    // The device owns the descriptor from here on, so a failed Configure closes it when the
    // pointer goes out of scope.
    auto device = std::make_unique<TV4L2Device>(fd, path);
    if (!device->Configure(request, error))
        return nullptr;
    return device;
}

}  // namespace v4l2cam
