#pragma once
// The camera backend: a live camera of the camera library as a read-only TAVFile, and the
// handler that loads that library.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/avfile.h"

// The camera library: loaded at run time, at most once per process, on the first call of any
// operation; a library that is missing or lacks an export leaves cameras unavailable without
// any error.

// Names the camera library the process-wide handler loads. Takes effect only when set before
// the library is first used (returns false afterwards). Empty restores the default: the
// environment variable MONTAVO_CAMERA_LIBRARY when set, else "libcameradll.so" beside the
// program (in P/lib/montavo for a program installed under P).
bool SetCameraLibraryPath(const std::string& path);
// The path the process-wide handler loads (or loaded).
std::string CameraLibraryPath();

// Loads a camera library and forwards calls to it. Each forwarding call first makes sure the
// library is loaded, then calls the export when it was found and otherwise returns 0 (or does
// nothing). Thread-safe loading; the calls themselves are the library's business.
class TCameraDllHandler {
public:
    // library_path empty: CameraLibraryPath() at the time of loading.
    explicit TCameraDllHandler(std::string library_path = {});
    // Calls the library's "Terminate" and unloads it, when it was loaded.
    ~TCameraDllHandler();
    TCameraDllHandler(const TCameraDllHandler&) = delete;
    TCameraDllHandler& operator=(const TCameraDllHandler&) = delete;

    // Loads the library once; true when it is loaded (whatever it exports).
    bool Load();
    bool IsLoaded();
    // True when the library is loaded and every export was found.
    bool IsAvailable();
    // The path loading used (empty before the first load).
    std::string LoadedPath();

    int Init();
    int StartCamera(int camera);
    int StartAll();
    int StopCamera(int camera);
    int StopAll();
    void Terminate();
    int GetCamerasFound();
    int GetCamerasCount();
    int GetFrameSize(int camera);
    int GetLastFrameIndex(int camera);
    int GetFrameWidth(int camera);
    int GetFrameHeight(int camera);
    // True when the library registered the camera under that index (low byte of its result).
    bool AddCamera(const std::string& name, int camera);
    int GetFirstFrame(int camera, uint8_t* buffer, int* width, int* height);
    int GetLastFrame(int camera, uint8_t* buffer, int* width, int* height);
    // Fills buffer (width x 4 x height bytes) with frame `frame`, rows top-down.
    int GetFrame(int camera, int frame, uint8_t* buffer, int* width, int* height);

    // The process-wide handler that TCAMFile uses.
    static TCameraDllHandler& Instance();

private:
    struct TEntries;
    struct ProcessWide {};
    // The process-wide handler takes its path from SetCameraLibraryPath when it loads.
    explicit TCameraDllHandler(ProcessWide);
    // Calls "Terminate" and unloads the library, when it is loaded.
    void Unload();

    bool process_wide_ = false;
    std::mutex lock_;
    bool tried_ = false;
    bool loaded_ = false;
    bool available_ = false;
    std::string path_;
    void* handle_ = nullptr;
    std::unique_ptr<TEntries> entries_;
};

// A camera as a video-only file. Frames come from the camera library's "GetFrame" as 32-bit
// pixels, rows top-down; the last frame asked for is kept, so asking for one index twice asks
// the library once. The video length is the library's newest frame index. A camera the
// library refuses (or no library) leaves Open without a stream and without an error.
class TCAMFile : public TAVFile {
public:
    // camera: the index under which the camera is registered (negative taken as 0).
    // handler: the library to use; null for the process-wide one.
    explicit TCAMFile(int camera, TCameraDllHandler* handler = nullptr);
    ~TCAMFile() override;

    // Registers name with the library under the camera index ("AddCamera"); when refused the
    // file stays closed and nothing is thrown, whatever raise says. Otherwise video only at
    // the library's frame size, 15 frames a second.
    void Open(const std::string& name, int mode, int streams, bool raise) override;
    void Close() override;
    uint8_t* GetFrame() override;
    uint8_t* GetFrameAt(int index) override;
    void ReadFrame(uint8_t* buffer) override;
    void ReadFrameAt(uint8_t* buffer, int index) override;
    // A packed bitmap (rows bottom-up, as every packed bitmap) of the frame.
    TBitmapInfoHeader* GetDIB() override;
    TBitmapInfoHeader* GetDIBAt(int index) override;
    void Seek(int position) override;
    // The library's newest frame index.
    int GetVideoLength() override;

    int GetCamera() const { return Camera; }

private:
    // The frame at index, from the cache or the library; the video position becomes index + 1.
    const uint8_t* FetchFrame(int index);
    TCameraDllHandler& Library();

    int32_t Camera;
    TCameraDllHandler* Handler;
    std::vector<uint8_t> FrameBuffer;  // the cached frame, rows top-down
    int32_t CachedIndex = 0;
    bool Cached = false;
};
