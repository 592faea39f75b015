// The camera library's exports over Video4Linux2 devices.

#define CAMERADLL_EXPORT __attribute__((visibility("default")))
#include "camera/cameradll.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "camera/v4l2/registry.h"

namespace v4l2cam {

namespace {

// Guards the map but not the cameras in it. Find and ForEach copy shared_ptrs out under the lock
// and use them after releasing it, so a camera stays alive while another thread replaces or
// removes its entry.
std::mutex lock;
std::map<int, std::shared_ptr<TCamera>> cameras;

std::shared_ptr<TCamera> Find(int index)
{
    std::lock_guard guard(lock);
    auto it = cameras.find(index);
    return it == cameras.end() ? nullptr : it->second;
}

// Runs action on a snapshot of the map, so a slow start or stop does not hold the lock. A failure
// does not end the loop: results true, false, true still reach the third camera and return 0. With
// no cameras the result is 1.
template <class Action>
int ForEach(Action action)
{
    std::map<int, std::shared_ptr<TCamera>> all;
    {
        std::lock_guard guard(lock);
        all = cameras;
    }
    int done = 1;
    for (auto& [index, camera] : all)
        done &= action(*camera) ? 1 : 0;
    return done;
}

// Shared by the three frame exports. An unknown index and a failed GetFrame both give 0.
int Fill(int index, int frame, unsigned char* buffer, int* width, int* height)
{
    std::shared_ptr<TCamera> camera = Find(index);
    return camera && camera->GetFrame(frame, buffer, width, height) ? 1 : 0;
}

}  // namespace

void AddCameraSource(int index, std::unique_ptr<TCaptureSource> source, const std::string& name)
{
    auto camera = std::make_shared<TCamera>(std::move(source), name);
    // Declared outside the locked block so that the last reference to the old camera, and with it
    // the camera's shutdown, goes after the lock is released.
    std::shared_ptr<TCamera> replaced;
    {
        std::lock_guard guard(lock);
        // For a new index, operator[] first inserts a null pointer, which leaves replaced null.
        replaced = std::move(cameras[index]);
        cameras[index] = std::move(camera);
    }
}

}  // namespace v4l2cam

using v4l2cam::Find;

extern "C" {

int Init(void) { return 1; }

int AddCamera(const char* name, int camera)
{
    if (name == nullptr || camera < 0)
        return 0;
    std::string device;
    v4l2cam::TRequest request;
    if (!v4l2cam::ParseCameraName(name, device, request)) {
        std::fprintf(stderr, "v4l2: %s: not a camera name (DEVICE[@WIDTHxHEIGHT][@RATE])\n", name);
        return 0;
    }
    std::string error;
    // The device is opened before the index is touched, so a failure leaves the camera already
    // registered there in place.
    std::unique_ptr<v4l2cam::TCaptureSource> source = v4l2cam::OpenDevice(device, request, error);
    if (!source) {
        std::fprintf(stderr, "v4l2: %s\n", error.c_str());
        return 0;
    }
    v4l2cam::AddCameraSource(camera, std::move(source), device);
    return 1;
}

int StartCamera(int camera)
{
    std::shared_ptr<v4l2cam::TCamera> found = Find(camera);
    return found && found->Start() ? 1 : 0;
}

int StopCamera(int camera)
{
    std::shared_ptr<v4l2cam::TCamera> found = Find(camera);
    if (!found)
        return 0;
    found->Stop();
    return 1;
}

int StartAll(void)
{
    return v4l2cam::ForEach([](v4l2cam::TCamera& camera) { return camera.Start(); });
}

int StopAll(void)
{
    return v4l2cam::ForEach([](v4l2cam::TCamera& camera) {
        camera.Stop();
        return true;
    });
}

void Terminate(void)
{
    // Swapping empties the map at once for other threads, while the slow destruction runs without
    // the lock. A camera another call still holds lives until that call returns.
    std::map<int, std::shared_ptr<v4l2cam::TCamera>> all;
    {
        std::lock_guard guard(v4l2cam::lock);
        all.swap(v4l2cam::cameras);
    }
    all.clear();  // stops every capture thread, unmaps and closes the devices
}

int GetCamerasFound(void)
{
    std::lock_guard guard(v4l2cam::lock);
    return int(v4l2cam::cameras.size());
}

int GetCamerasCount(void) { return GetCamerasFound(); }

int GetFrameWidth(int camera)
{
    std::shared_ptr<v4l2cam::TCamera> found = Find(camera);
    return found ? found->Width() : 0;
}

int GetFrameHeight(int camera)
{
    std::shared_ptr<v4l2cam::TCamera> found = Find(camera);
    return found ? found->Height() : 0;
}

// Four bytes per pixel: 640 by 480 gives 640 * 4 * 480 = 1228800. An unknown camera gives 0.
int GetFrameSize(int camera) { return GetFrameWidth(camera) * 4 * GetFrameHeight(camera); }

int GetLastFrameIndex(int camera)
{
    std::shared_ptr<v4l2cam::TCamera> found = Find(camera);
    return found ? found->LastFrameIndex() : 0;
}

int GetFirstFrame(int camera, unsigned char* buffer, int* width, int* height)
{
    return v4l2cam::Fill(camera, 0, buffer, width, height);
}

int GetLastFrame(int camera, unsigned char* buffer, int* width, int* height)
{
    return v4l2cam::Fill(camera, GetLastFrameIndex(camera), buffer, width, height);
}

int GetFrame(int camera, int frame, unsigned char* buffer, int* width, int* height)
{
    return v4l2cam::Fill(camera, frame, buffer, width, height);
}

}  // extern "C"
