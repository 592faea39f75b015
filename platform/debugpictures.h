#pragma once
// The detectors' debug windows: a registry of named pictures. A detector opens a window by
// name, shows a picture in it after each frame and closes it when it goes; a window program
// that wants to show them switches the registry on, lists the names and reads the newest
// picture of each (a serial number tells whether it changed). Headless nobody switches it on
// and Show copies nothing.
//
// Every function may be called from any thread. Pictures are copied in and out: the registry
// never refers to the caller's memory after a call returns.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A picture of 4 bytes a pixel (blue, green, red, fourth byte), rows top-down, contiguous.
struct TDebugPicture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Pixels;
    std::uint64_t Serial = 0;  // grows with every Show into the window; 0: nothing shown yet
};

// Registers a window (sized to its pictures). Opening an open name keeps its picture and
// counts one more holder.
void OpenDebugWindow(const std::string& name);
// One holder fewer; the last one's close forgets the window and its picture.
void CloseDebugWindow(const std::string& name);
// Replaces the window's picture with a copy of width x height pixels whose rows are
// stride_bytes apart. Nothing happens while nobody watches or when the window is not open.
void ShowDebugPicture(const std::string& name, int width, int height, int stride_bytes,
                      const std::uint8_t* pixels);
// A window program switches this on while it shows the pictures; off after start.
void SetDebugWindowsWatched(bool watched);
bool DebugWindowsWatched();
// The open windows, in the order they were opened.
std::vector<std::string> DebugWindowNames();
// Copies the window's newest picture into picture; false when the window is not open.
bool ReadDebugPicture(const std::string& name, TDebugPicture& picture);

}  // namespace platform
