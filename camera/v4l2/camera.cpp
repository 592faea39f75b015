/*
 * Turns a camera name into a device request, and runs the thread that keeps a camera's newest
 * pictures ready for readers. Run waits on the capture source, Accept converts each picture and
 * files it in the ring under an index counted from the first picture's time, and GetFrame copies
 * one out. The ring, the spare slots and the start time are shared between the threads under
 * lock_, while the conversion runs outside it. A source picture is released only after Accept has
 * finished with its bytes.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera/v4l2/capture.h"

namespace v4l2cam {

// Uses the steady clock, so setting the system time does not shift frame indices. Capture times
// given to Accept must come from the same clock.
std::int64_t Now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

bool ParseSize(const std::string& text, int& width, int& height)
{
    int w = 0, h = 0;
    char tail = 0;
    // The extra %c catches trailing text: "640x480" reads 2 fields, "640x480p" reads 3 and is
    // refused. The outputs are written only on success.
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0 ||
        w > 8192 || h > 8192)
        return false;
    width = w;
    height = h;
    return true;
}

bool ParseRate(const std::string& text, int& rate)
{
    int r = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d%c", &r, &tail) != 1 || r <= 0 || r > 1000)
        return false;
    rate = r;
    return true;
}

}  // namespace

bool ParseCameraName(const std::string& text, std::string& name, TRequest& request)
{
    request = {};
    // A malformed default is ignored and leaves 0, the device's own size, whereas a malformed part
    // of the name itself makes the whole call fail.
    if (const char* size = std::getenv("MONTAVO_V4L2_SIZE"); size != nullptr && *size != 0)
        ParseSize(size, request.Width, request.Height);
    if (const char* rate = std::getenv("MONTAVO_V4L2_RATE"); rate != nullptr && *rate != 0)
        ParseRate(rate, request.Rate);
    // The sources hand a camera's name over joined to the document's folder: a device path
    // starts at its "/dev/", a card name is the last path component.
    std::string given = text;
    // The last "/dev/" counts, so "/home/doc//dev/video0@30" becomes "/dev/video0@30".
    if (const std::size_t dev = given.rfind("/dev/"); dev != std::string::npos)
        given = given.substr(dev);
    else if (const std::size_t slash = given.find_last_of("/\\"); slash != std::string::npos)
        given = given.substr(slash + 1);
    const std::size_t at = given.find('@');
    name = given.substr(0, at);
    if (name.empty())
        return false;
    // Walks the parts after each '@'. In "/dev/video0@640x480@30" the parts are "640x480" and
    // "30"; an 'x' marks a size, anything else must be a rate. A later part of the same kind
    // overrides an earlier one, and an empty part is refused.
    std::size_t from = at;
    while (from != std::string::npos) {
        const std::size_t next = given.find('@', from + 1);
        const std::string part = given.substr(from + 1, next == std::string::npos ? next : next - from - 1);
        const bool ok = part.find('x') != std::string::npos ? ParseSize(part, request.Width, request.Height)
                                                            : ParseRate(part, request.Rate);
        if (!ok)
            return false;
        from = next;
    }
    return true;
}

// The size is read through source_, since the parameter has already been moved from; this relies
// on source_ being declared before width_ and height_. The source must not be null.
TCamera::TCamera(std::unique_ptr<TCaptureSource> source, std::string name)
    : source_(std::move(source)), name_(std::move(name)),
      width_(source_->Width()), height_(source_->Height())
{
}

TCamera::~TCamera() { Stop(); }

bool TCamera::Start()
{
    // ended_ is not cleared again, so a camera whose source ended or failed to start cannot be
    // restarted.
    if (capturing_ || ended_)
        return capturing_;
    std::string error;
    if (!source_->Start(error)) {
        std::fprintf(stderr, "v4l2: %s: cannot start capture: %s\n", name_.c_str(), error.c_str());
        ended_ = true;
        return false;
    }
    {
        // A new capture counts from 0 again: the old pictures go, and the next one accepted sets
        // the start time.
        std::lock_guard guard(lock_);
        ring_.clear();
        start_ms_ = -1;
    }
    stop_ = false;
    capturing_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TCamera::Stop()
{
    // The thread is joined before the source is stopped, so the source is not stopped in the
    // middle of Next or while Accept reads its buffer. The join also collects a thread that
    // returned by itself when the source ended.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (capturing_)
        source_->Stop();
    capturing_ = false;
}

void TCamera::Run()
{
    while (!stop_) {
        TRawFrame frame;
        std::string error;
        // The 100 ms limit bounds how long Stop waits for the thread when no pictures arrive.
        switch (source_->Next(100, frame, error)) {
        case TCaptureSource::TRead::Timeout:
            continue;
        case TCaptureSource::TRead::Ended:
            std::fprintf(stderr, "v4l2: %s: capture ended: %s\n", name_.c_str(), error.c_str());
            ended_ = true;
            return;
        case TCaptureSource::TRead::Frame:
            Accept(frame);
            source_->Release();
            break;
        }
    }
}

void TCamera::Accept(const TRawFrame& frame)
{
    const std::int64_t time_ms = frame.Time_ms >= 0 ? frame.Time_ms : Now_ms();
    TSlot slot;
    int index = 0;
    {
        std::lock_guard guard(lock_);
        // The first picture sets the origin even if its conversion then fails.
        if (start_ms_ < 0)
            start_ms_ = time_ms;
        // Rounds down to the reader's clock: 100 ms after the start is index 1 (1.5), 1000 ms is
        // index 15. A camera with 5 pictures a second therefore fills indices 0, 3, 6 and so on.
        index = int((time_ms - start_ms_) * kIndexRate / 1000);
        // Reusing a slot saves allocating a picture's memory again while the size stays the same.
        if (!spare_.empty()) {
            slot = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    slot.Index = index;
    slot.Width = frame.Width;
    slot.Height = frame.Height;
    slot.Bgr.resize(std::size_t(frame.Width) * 3 * std::size_t(frame.Height));
    std::string error;
    // Converted outside the lock: readers only ever see whole pictures.
    if (!converter_.ToBGR24(frame, slot.Bgr.data(), error)) {
        if (!conversion_reported_)
            std::fprintf(stderr, "v4l2: %s: a picture could not be converted: %s\n",
                         name_.c_str(), error.c_str());
        conversion_reported_ = true;
        std::lock_guard guard(lock_);
        spare_.push_back(std::move(slot));
        return;
    }
    std::lock_guard guard(lock_);
    // A camera faster than the reader's clock: the newer picture of an index wins.
    if (!ring_.empty() && ring_.back().Index >= slot.Index) {
        // Keeps the indices in the ring strictly increasing, which GetFrame's search needs. At 30
        // pictures a second those at 0, 33 and 66 ms all fall on index 0, and the last one stays.
        slot.Index = ring_.back().Index;
        spare_.push_back(std::move(ring_.back()));
        ring_.pop_back();
    }
    ring_.push_back(std::move(slot));
    while (ring_.size() > kRingFrames) {
        spare_.push_back(std::move(ring_.front()));
        ring_.pop_front();
    }
}

int TCamera::LastFrameIndex() const
{
    std::lock_guard guard(lock_);
    const int newest = ring_.empty() ? 0 : ring_.back().Index;
    // While capture runs the length grows with the clock, so a reader a picture ahead of
    // the camera does not take it for ended.
    if (capturing_ && !ended_ && start_ms_ >= 0)
        return std::max(newest, int((Now_ms() - start_ms_) * kIndexRate / 1000));
    return newest;
}

bool TCamera::GetFrame(int index, unsigned char* buffer, int* width, int* height) const
{
    std::lock_guard guard(lock_);
    if (ring_.empty() || width == nullptr || height == nullptr)
        return false;
    // Starts at the oldest and ends on the last slot not newer than index. With indices 20 to 27
    // kept, asking for 5 gives 20, 23 gives 23 and 40 gives 27.
    const TSlot* chosen = &ring_.front();
    for (const TSlot& slot : ring_)
        if (slot.Index <= index)
            chosen = &slot;
    // Compares pixel counts in 64 bits, so the product cannot overflow. A null buffer is a way to
    // ask for the size alone.
    const bool fits = buffer != nullptr &&
                      std::int64_t(*width) * *height >= std::int64_t(chosen->Width) * chosen->Height;
    *width = chosen->Width;
    *height = chosen->Height;
    // Copied under the lock, because Accept may otherwise recycle this slot for a new picture.
    if (fits)
        ExpandBGR24(chosen->Bgr.data(), std::size_t(chosen->Width) * std::size_t(chosen->Height), buffer);
    return true;
}

}  // namespace v4l2cam
