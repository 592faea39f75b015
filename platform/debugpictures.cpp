/*
 * Keeps a list of named windows, each with a holder count and its newest picture, which producers
 * fill and viewers read by copy. Opening a name adds a holder, the last close removes the entry,
 * and a picture for a name that is not open is dropped. One mutex guards the list, while a
 * separate atomic switch lets producers leave before any copying.
 */
#include "platform/debugpictures.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace platform {
namespace {

struct TWindow {
    std::string Name;
    int Opened = 0;  // detectors that hold the window open
    TDebugPicture Picture;
};

std::mutex registry_lock;
std::vector<TWindow> windows;
std::atomic<bool> watched{false};

// Call with registry_lock held; the pointer is good only until windows grows or shrinks or the
// lock is released.
TWindow* Find(const std::string& name)
{
    for (TWindow& window : windows)
        if (window.Name == name)
            return &window;
    return nullptr;
}

}  // namespace

void OpenDebugWindow(const std::string& name)
{
    std::lock_guard<std::mutex> lock(registry_lock);
    if (TWindow* window = Find(name))
        ++window->Opened;
    else
        windows.push_back({name, 1, {}});
}

void CloseDebugWindow(const std::string& name)
{
    std::lock_guard<std::mutex> lock(registry_lock);
    TWindow* window = Find(name);
    if (!window || --window->Opened > 0)
        return;
    windows.erase(windows.begin() + (window - windows.data()));
}

void ShowDebugPicture(const std::string& name, int width, int height, int stride_bytes,
                      const std::uint8_t* pixels)
{
    if (!watched.load() || width <= 0 || height <= 0 || !pixels)
        return;
    const std::size_t row_bytes = std::size_t(width) * 4;
    // Pixels are copied before the lock is taken, so a large picture does not hold up other
    // threads. Rows come out packed: width 3 with a stride of 16 reads at 0, 16, 32 and writes at
    // 0, 12, 24.
    std::vector<std::uint8_t> copy(row_bytes * std::size_t(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(copy.data() + row_bytes * std::size_t(y),
                    pixels + std::ptrdiff_t(stride_bytes) * y, row_bytes);
    std::lock_guard<std::mutex> lock(registry_lock);
    TWindow* window = Find(name);
    if (!window)
        return;
    window->Picture.Width = width;
    window->Picture.Height = height;
    window->Picture.Pixels = std::move(copy);
    // The count lives in the window, so closing and reopening a name starts it again from 0.
    ++window->Picture.Serial;
}

void SetDebugWindowsWatched(bool on)
{
    watched = on;
}

bool DebugWindowsWatched()
{
    return watched.load();
}

std::vector<std::string> DebugWindowNames()
{
    std::lock_guard<std::mutex> lock(registry_lock);
    std::vector<std::string> names;
    for (const TWindow& window : windows)
        names.push_back(window.Name);
    return names;
}

bool ReadDebugPicture(const std::string& name, TDebugPicture& picture)
{
    std::lock_guard<std::mutex> lock(registry_lock);
    TWindow* window = Find(name);
    if (!window)
        return false;
    picture = window->Picture;
    return true;
}

}  // namespace platform
