// The synthetic camera library (see testcam.h for the names it accepts and its frames).

#define CAMERADLL_EXPORT __attribute__((visibility("default")))
#include "camera/testcam/testcam.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Answers the camera library's C calls from a table of made-up cameras. AddCamera turns a name
// into a table entry, and the frame calls compute every pixel from camera, frame and position, so
// no picture is stored. Query serves the plain questions and Fill the picture requests; both find
// the entry through Find while holding the one mutex that guards the table and the capture flag. A
// camera has to be added before its index gives more than the fallback answer, but frames can be
// read whether or not capture was started.
struct Camera {
    int width = testcam::kDefaultWidth;  // announced
    int height = testcam::kDefaultHeight;
    int frame_width = 0;  // delivered; 0: as announced
    int frame_height = 0;
    int frames = testcam::kDefaultLastFrame;
    // Counts calls of Fill that found the camera and had a buffer, including those then refused
    // for their frame index.
    int requests = 0;
    int last_requested = -1;
};

// Not recursive: code holding it must not call an export that takes it again.
std::mutex lock;
std::map<int, Camera> cameras;
bool capturing = false;

// Reads "testcam[:WxH[:LAST]]" from the last path component of name.
bool ParseName(const char* name, Camera& camera)
{
    if (name == nullptr)
        return false;
    std::string text = name;
    size_t slash = text.find_last_of("/\\");
    if (slash != std::string::npos)
        text = text.substr(slash + 1);
    // Position 0 limits rfind to the start of the text. "testcam2" passes here, but its "2"
    // matches no field below and is refused.
    if (text.rfind("testcam", 0) != 0)
        return false;
    text = text.substr(7);
    if (text.empty())
        return true;
    int width = 0, height = 0, frames = camera.frames, frame_width = 0, frame_height = 0;
    char tail = 0;
    int fields = std::sscanf(text.c_str(), ":%dx%d:%d:%dx%d%c", &width, &height, &frames,
                             &frame_width, &frame_height, &tail);
    // The count tells which parts were given: 2 is a size, 3 adds the last frame, 5 adds the
    // delivered size. 4 is a delivered width without a height, and 6 means something follows the
    // fifth number.
    if (fields < 2 || fields == 4 || fields > 5 || width <= 0 || height <= 0 || frames < 0)
        return false;
    if (fields == 5 && (frame_width <= 0 || frame_height <= 0))
        return false;
    camera.width = width;
    camera.height = height;
    camera.frames = frames;
    camera.frame_width = frame_width;
    camera.frame_height = frame_height;
    return true;
}

// The caller must hold the lock for as long as it uses the pointer, since Terminate empties the
// map.
Camera* Find(int camera)
{
    auto it = cameras.find(camera);
    return it == cameras.end() ? nullptr : &it->second;
}

// What field says of the camera, read under the lock; `unknown` when there is no such camera.
template <class Field>
int Query(int camera, Field field, int unknown = 0)
{
    std::lock_guard guard(lock);
    const Camera* found = Find(camera);
    return found == nullptr ? unknown : field(*found);
}

int Known(const Camera&) { return 1; }

int Fill(int index, int frame, unsigned char* buffer, int* width, int* height)
{
    std::lock_guard guard(lock);
    Camera* camera = Find(index);
    if (camera == nullptr || buffer == nullptr)
        return 0;
    camera->requests++;
    camera->last_requested = frame;
    // frames is the last valid index, not a count: with 1000, frame 1000 is delivered and 1001
    // refused.
    if (frame < 0 || frame > camera->frames || width == nullptr || height == nullptr)
        return 0;
    const int frame_width = camera->frame_width > 0 ? camera->frame_width : camera->width;
    const int frame_height = camera->frame_height > 0 ? camera->frame_height : camera->height;
    // A buffer too small for the frame gets nothing, only the size to ask again with.
    const bool fits = int64_t(*width) * *height >= int64_t(frame_width) * frame_height;
    *width = frame_width;
    *height = frame_height;
    // Still a success, so the caller must compare the returned size with its own to know whether
    // pixels were written.
    if (!fits)
        return 1;
    auto* pixels = reinterpret_cast<uint32_t*>(buffer);
    for (int y = 0; y < frame_height; y++)
        for (int x = 0; x < frame_width; x++)
            pixels[size_t(y) * frame_width + x] = testcam::Pixel(index, frame, x, y);
    return 1;
}

}  // namespace

extern "C" {

int Init(void) { return 1; }

int StartCamera(int camera)
{
    // Starts nothing by itself: it only says whether the camera exists, and the capture flag stays
    // as it was.
    return Query(camera, Known);
}

int StartAll(void)
{
    std::lock_guard guard(lock);
    capturing = true;
    return 1;
}

int StopCamera(int camera)
{
    return Query(camera, Known);
}

int StopAll(void)
{
    std::lock_guard guard(lock);
    capturing = false;
    return 1;
}

void Terminate(void)
{
    std::lock_guard guard(lock);
    cameras.clear();
    capturing = false;
}

int GetCamerasFound(void)
{
    std::lock_guard guard(lock);
    return int(cameras.size());
}

int GetCamerasCount(void) { return GetCamerasFound(); }

int GetFrameSize(int camera)
{
    // The announced size, which can be smaller than the frames delivered.
    return Query(camera, [](const Camera& c) { return c.width * 4 * c.height; });
}

int GetLastFrameIndex(int camera)
{
    return Query(camera, [](const Camera& c) { return c.frames; });
}

int GetFrameWidth(int camera)
{
    return Query(camera, [](const Camera& c) { return c.width; });
}

int GetFrameHeight(int camera)
{
    return Query(camera, [](const Camera& c) { return c.height; });
}

int AddCamera(const char* name, int camera)
{
    Camera added;
    if (camera < 0 || !ParseName(name, added))
        return 0;
    std::lock_guard guard(lock);
    // Adding an index again replaces the camera and resets its request counters.
    cameras[camera] = added;
    return 1;
}

int GetFirstFrame(int camera, unsigned char* buffer, int* width, int* height)
{
    return Fill(camera, 0, buffer, width, height);
}

int GetLastFrame(int camera, unsigned char* buffer, int* width, int* height)
{
    // The index is read and the lock released before Fill takes it. For an unknown camera the
    // index is 0, and Fill itself refuses.
    return Fill(camera, GetLastFrameIndex(camera), buffer, width, height);
}

int GetFrame(int camera, int frame, unsigned char* buffer, int* width, int* height)
{
    // A camera read slowly, for the pacing of live runs.
    if (const char* delay = std::getenv("MONTAVO_TESTCAM_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    // The delay is over before Fill takes the lock, so a slow read does not hold up calls for
    // other cameras.
    return Fill(camera, frame, buffer, width, height);
}

int TestCamFrameRequests(int camera)
{
    return Query(camera, [](const Camera& c) { return c.requests; });
}

int TestCamLastFrameRequested(int camera)
{
    // -1 means either no such camera or no request yet.
    return Query(camera, [](const Camera& c) { return c.last_requested; }, -1);
}

int TestCamSetLastFrame(int camera, int last)
{
    std::lock_guard guard(lock);
    Camera* found = Find(camera);
    if (found == nullptr || last < 0)
        return 0;
    found->frames = last;
    return 1;
}

int TestCamCapturing(void)
{
    std::lock_guard guard(lock);
    return capturing;
}

}  // extern "C"
