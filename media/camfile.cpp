/*
 * Loads a camera library at run time and presents one of its cameras as a video file.
 * TCameraDllHandler opens the library once, looks up its exports and forwards calls to those it
 * found; a path setting shared by the process decides which library the process-wide handler
 * opens. TCAMFile registers its camera in Open, then sends its frame requests through FetchFrame,
 * which keeps the last picture and moves the video position. The library path must be chosen
 * before the process-wide handler first loads.
 */
#include "media/camfile.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <type_traits>
#include <utility>

#include "camera/cameradll.h"
#include "platform/programpaths.h"

// ---- the camera library ---------------------------------------------------------------------

namespace {

// Function-local, so that setting the path from a static initialiser elsewhere is safe.
struct TPathSetting {
    // Guards both fields below, so a path cannot be accepted while the process-wide handler is
    // picking one.
    std::mutex lock;
    std::string path;
    bool instance_loaded = false;
};

TPathSetting& PathSetting()
{
    static TPathSetting setting;
    return setting;
}

std::string DefaultLibraryPath()
{
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("MONTAVO_CAMERA_LIBRARY"); env != nullptr && *env != 0)
        return env;
    return (platform::LibraryFolder() / "libcameradll.so").string();
}

}  // namespace

bool SetCameraLibraryPath(const std::string& path)
{
    TPathSetting& setting = PathSetting();
    std::lock_guard guard(setting.lock);
    // True from the first load attempt on, even a failed one, because that handler does not try
    // again.
    if (setting.instance_loaded)
        return false;
    setting.path = path;
    return true;
}

std::string CameraLibraryPath()
{
    TPathSetting& setting = PathSetting();
    std::lock_guard guard(setting.lock);
    return setting.path.empty() ? DefaultLibraryPath() : setting.path;
}

// The types come from the declarations in the library's header, and decltype does not evaluate
// them, so the program needs no link to the library. A null entry means the export was not found.
struct TCameraDllHandler::TEntries {
    decltype(&::Init) Init = nullptr;
    decltype(&::StartCamera) StartCamera = nullptr;
    decltype(&::StartAll) StartAll = nullptr;
    decltype(&::StopCamera) StopCamera = nullptr;
    decltype(&::StopAll) StopAll = nullptr;
    decltype(&::Terminate) Terminate = nullptr;
    decltype(&::GetCamerasFound) GetCamerasFound = nullptr;
    decltype(&::GetCamerasCount) GetCamerasCount = nullptr;
    decltype(&::GetFrameSize) GetFrameSize = nullptr;
    decltype(&::GetLastFrameIndex) GetLastFrameIndex = nullptr;
    decltype(&::GetFrameWidth) GetFrameWidth = nullptr;
    decltype(&::GetFrameHeight) GetFrameHeight = nullptr;
    decltype(&::AddCamera) AddCamera = nullptr;
    decltype(&::GetFirstFrame) GetFirstFrame = nullptr;
    decltype(&::GetLastFrame) GetLastFrame = nullptr;
    decltype(&::GetFrame) GetFrame = nullptr;
};

TCameraDllHandler::TCameraDllHandler(std::string library_path)
    : path_(std::move(library_path)), entries_(std::make_unique<TEntries>())
{
}

TCameraDllHandler::TCameraDllHandler(ProcessWide)
    : process_wide_(true), entries_(std::make_unique<TEntries>())
{
}

TCameraDllHandler::~TCameraDllHandler() { Unload(); }

void TCameraDllHandler::Unload()
{
    std::lock_guard guard(lock_);
    // The process-wide handler gets here twice, from the exit handler and from its destructor; the
    // null handle makes the second call do nothing.
    if (handle_ == nullptr)
        return;
    // Must run before dlclose, after which the library's code may no longer be mapped.
    if (entries_->Terminate != nullptr)
        entries_->Terminate();
    dlclose(handle_);
    handle_ = nullptr;
    *entries_ = TEntries();
    // The entries are null again, so later forwards return 0 instead of jumping into unloaded
    // code. tried_ stays true, so the library is not loaded a second time.
    loaded_ = false;
    available_ = false;
}

bool TCameraDllHandler::Load()
{
    std::lock_guard guard(lock_);
    // A failed attempt is remembered too, so a missing library costs one dlopen and not one for
    // each call.
    if (tried_)
        return loaded_;
    tried_ = true;
    if (process_wide_) {
        TPathSetting& setting = PathSetting();
        std::lock_guard path_guard(setting.lock);
        setting.instance_loaded = true;
        // The path is worked out here and not through CameraLibraryPath, which would lock the same
        // non-recursive mutex again.
        path_ = setting.path.empty() ? DefaultLibraryPath() : setting.path;
    } else if (path_.empty()) {
        path_ = CameraLibraryPath();
    }
    // RTLD_NOW makes unresolved functions fail here and not in the middle of a later call;
    // RTLD_LOCAL keeps general names such as "Init" from serving other libraries' lookups.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        return false;
    loaded_ = true;
    // The library's own static objects are destroyed at exit in reverse order of creation,
    // and they were created just now, after this object: terminate it before they go.
    if (process_wide_)
        std::atexit([] { Instance().Unload(); });
    bool all = true;
    // Stores the export under its own function type and notes a missing one. The search goes on
    // after a miss, so the exports that exist remain usable while available_ ends up false.
    auto find = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(handle_, name));
        all = all && entry != nullptr;
    };
    TEntries& e = *entries_;
    find(e.Init, "Init");
    find(e.StartCamera, "StartCamera");
    find(e.StartAll, "StartAll");
    find(e.StopCamera, "StopCamera");
    find(e.StopAll, "StopAll");
    find(e.Terminate, "Terminate");
    find(e.GetCamerasFound, "GetCamerasFound");
    find(e.GetCamerasCount, "GetCamerasCount");
    find(e.GetFrameSize, "GetFrameSize");
    find(e.GetLastFrameIndex, "GetLastFrameIndex");
    find(e.GetFrameWidth, "GetFrameWidth");
    find(e.GetFrameHeight, "GetFrameHeight");
    find(e.AddCamera, "AddCamera");
    find(e.GetFirstFrame, "GetFirstFrame");
    find(e.GetLastFrame, "GetLastFrame");
    find(e.GetFrame, "GetFrame");
    available_ = all;
    return true;
}

bool TCameraDllHandler::IsLoaded() { return Load(); }

bool TCameraDllHandler::IsAvailable()
{
    Load();
    return available_;
}

std::string TCameraDllHandler::LoadedPath()
{
    std::lock_guard guard(lock_);
    return tried_ ? path_ : std::string();
}

// Forwards to an export when it was found; 0 otherwise.
#define MONTAVO_FORWARD(entry, ...)                                      \
    do {                                                                  \
        Load();                                                           \
        return entries_->entry != nullptr ? entries_->entry(__VA_ARGS__) : 0; \
    } while (false)

// In the forwards below, lock_ is released when Load returns, so the export itself runs without
// it. A result of 0 may come from the library or mean that the export is absent.
int TCameraDllHandler::Init() { MONTAVO_FORWARD(Init); }
int TCameraDllHandler::StartCamera(int camera) { MONTAVO_FORWARD(StartCamera, camera); }
int TCameraDllHandler::StartAll() { MONTAVO_FORWARD(StartAll); }
int TCameraDllHandler::StopCamera(int camera) { MONTAVO_FORWARD(StopCamera, camera); }
int TCameraDllHandler::StopAll() { MONTAVO_FORWARD(StopAll); }
int TCameraDllHandler::GetCamerasFound() { MONTAVO_FORWARD(GetCamerasFound); }
int TCameraDllHandler::GetCamerasCount() { MONTAVO_FORWARD(GetCamerasCount); }
int TCameraDllHandler::GetFrameSize(int camera) { MONTAVO_FORWARD(GetFrameSize, camera); }
int TCameraDllHandler::GetLastFrameIndex(int camera) { MONTAVO_FORWARD(GetLastFrameIndex, camera); }
int TCameraDllHandler::GetFrameWidth(int camera) { MONTAVO_FORWARD(GetFrameWidth, camera); }
int TCameraDllHandler::GetFrameHeight(int camera) { MONTAVO_FORWARD(GetFrameHeight, camera); }

int TCameraDllHandler::GetFirstFrame(int camera, uint8_t* buffer, int* width, int* height)
{
    MONTAVO_FORWARD(GetFirstFrame, camera, buffer, width, height);
}

int TCameraDllHandler::GetLastFrame(int camera, uint8_t* buffer, int* width, int* height)
{
    MONTAVO_FORWARD(GetLastFrame, camera, buffer, width, height);
}

int TCameraDllHandler::GetFrame(int camera, int frame, uint8_t* buffer, int* width, int* height)
{
    MONTAVO_FORWARD(GetFrame, camera, frame, buffer, width, height);
}

#undef MONTAVO_FORWARD

// Written out because a void method cannot return the macro's value. The library stays loaded, and
// Unload calls its Terminate again later.
void TCameraDllHandler::Terminate()
{
    Load();
    if (entries_->Terminate != nullptr)
        entries_->Terminate();
}

bool TCameraDllHandler::AddCamera(const std::string& name, int camera)
{
    Load();
    if (entries_->AddCamera == nullptr)
        return false;
    // Only the low byte carries the answer: 0x101 is a yes, 0x100 a no.
    return (entries_->AddCamera(name.c_str(), camera) & 0xFF) != 0;
}

TCameraDllHandler& TCameraDllHandler::Instance()
{
    // Built on first use, which C++ makes thread-safe; the library itself is loaded only by the
    // first call that needs it.
    static TCameraDllHandler instance{ProcessWide{}};
    return instance;
}

// ---- TCAMFile -------------------------------------------------------------------------------

TCAMFile::TCAMFile(int camera, TCameraDllHandler* handler)
    : Camera(camera < 0 ? 0 : camera), Handler(handler)
{
    Extensions = {"bmp"};
    Description = "Camera direct frame output";
    Capabilities = CapGetFrame | CapGetFrameAt | CapReadFrame | CapReadFrameAt | CapGetDIB |
                   CapGetDIBAt;
}

TCAMFile::~TCAMFile() { Close(); }

// A handler passed to the constructor is not owned and has to outlive this object, whose calls go
// through it each time.
TCameraDllHandler& TCAMFile::Library()
{
    return Handler != nullptr ? *Handler : TCameraDllHandler::Instance();
}

void TCAMFile::Open(const std::string& name, int mode, int streams, bool raise)
{
    Close();
    // Returning before CheckOpened is what keeps a refused camera from raising an error.
    if (!Library().AddCamera(name, Camera))
        return;
    int width = Library().GetFrameWidth(Camera);
    int height = Library().GetFrameHeight(Camera);
    // A library that gives no size yields 0, which leaves FrameBuffer empty; FetchFrame then
    // throws instead of handing out a picture.
    Width = width > 0 ? width : 0;
    Height = height > 0 ? height : 0;
    Rate = 15;
    Scale = 1;
    try {
        FrameBuffer.assign(size_t(Width) * 4 * size_t(Height), 0);
    } catch (const std::bad_alloc&) {
        if (raise)
            throw AVFileErrorMemory();
        return;
    }
    Cached = false;
    CachedIndex = 0;
    VideoPosition = 0;
    // Set only after the buffer is allocated, so running out of memory leaves the file closed.
    Mode = mode;
    Streams = StreamVideo;
    CheckOpened(mode, streams, raise);
}

void TCAMFile::Close()
{
    // Swapping with an empty vector frees the memory, which clear alone need not do.
    std::vector<uint8_t>().swap(FrameBuffer);
    Cached = false;
    CachedIndex = 0;
    TAVFile::Close();
}

// The returned pointer leads into FrameBuffer and is good until the next fetch of another index or
// Close. Asking again for the same index gives the kept picture, even if the camera has moved on.
const uint8_t* TCAMFile::FetchFrame(int index)
{
    CheckReading();
    CheckVideo();
    if (Cached && CachedIndex != index)
        Cached = false;
    if (!Cached) {
        if (FrameBuffer.empty())
            throw AVFileErrorGetVideo();
        // Clears the previous picture, so if the library writes nothing the result is all zeros
        // and not an old frame.
        std::fill(FrameBuffer.begin(), FrameBuffer.end(), 0);
        // Passed in as the current size and possibly changed by the library; working on copies
        // leaves Width and Height alone until a new buffer exists.
        int width = Width, height = Height;
        Library().GetFrame(Camera, index, FrameBuffer.data(), &width, &height);
        // Going from 640 x 480 to 320 x 240, for example, replaces the buffer with one of 320 * 4
        // * 240 = 307200 bytes.
        if (width > 0 && height > 0 && (width != Width || height != Height)) {
            // The camera changed its size: take the new one and ask again into a buffer
            // that fits it.
            try {
                FrameBuffer.assign(size_t(width) * 4 * size_t(height), 0);
            } catch (const std::bad_alloc&) {
                throw AVFileErrorMemory();
            }
            Width = width;
            Height = height;
            Library().GetFrame(Camera, index, FrameBuffer.data(), &width, &height);
        }
        Cached = true;
        CachedIndex = index;
    }
    // Also done when the picture came from the cache, so GetFrameAt(10) leaves the position at 11
    // either way.
    VideoPosition = index + 1;
    return FrameBuffer.data();
}

uint8_t* TCAMFile::GetFrame() { return const_cast<uint8_t*>(FetchFrame(VideoPosition)); }

uint8_t* TCAMFile::GetFrameAt(int index) { return const_cast<uint8_t*>(FetchFrame(index)); }

void TCAMFile::ReadFrame(uint8_t* buffer) { ReadFrameAt(buffer, VideoPosition); }

void TCAMFile::ReadFrameAt(uint8_t* buffer, int index)
{
    // The caller's buffer has the size from before the call, should the camera change it.
    const size_t bytes = size_t(Width) * 4 * size_t(Height);
    const uint8_t* frame = FetchFrame(index);
    // FetchFrame may have resized FrameBuffer, so the smaller size limits the copy. After a change
    // from 640 x 480 to 320 x 240, 307200 bytes are copied and the rest of the caller's buffer is
    // left untouched.
    std::memcpy(buffer, frame, std::min(bytes, FrameBuffer.size()));
}

// The fetch is the argument and so finishes first; a changed camera size is already in Width and
// Height when the bitmap is made.
TBitmapInfoHeader* TCAMFile::GetDIB() { return FrameToDIB(FetchFrame(VideoPosition)); }

TBitmapInfoHeader* TCAMFile::GetDIBAt(int index) { return FrameToDIB(FetchFrame(index)); }

void TCAMFile::Seek(int position)
{
    CheckReading();
    CheckVideo();
    // Taken without a range check and passed to the library at the next fetch; the cached picture
    // survives if the position comes back to its index.
    VideoPosition = position;
}

int TCAMFile::GetVideoLength()
{
    CheckOpen();
    CheckVideo();
    // Asked anew on each call, so the length can change while the file is open; it is 0 when the
    // export is missing.
    return Library().GetLastFrameIndex(Camera);
}
