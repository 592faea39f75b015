#pragma once
// The synthetic camera library: what it accepts and what its frames hold, shared by the
// library and the tests that check frames against it.
//
// A camera name is accepted when its last path component starts with "testcam"; it may go on
// with ":WIDTHxHEIGHT" (default 64x48) and ":LAST" (the index of the newest frame captured,
// which readers take as the length; default 1000), e.g. "testcam:32x24:50", and then with
// ":WIDTHxHEIGHT" of the frames it actually delivers, for a camera that changes its size
// after announcing one ("testcam:32x24:50:16x8"). A buffer too small for a frame receives
// nothing but the frame's size. Any other name is refused. With MONTAVO_TESTCAM_DELAY_MS set,
// GetFrame takes that many milliseconds (a camera read slowly).
//
// Frame pixel (x, y) of camera c, frame f: blue (c + x) & 255, green f & 255, red y & 255,
// fourth byte 0. So one pixel tells the camera, the frame and where it came from.

#include <cstdint>

#include "camera/cameradll.h"

namespace testcam {

constexpr int kDefaultWidth = 64;
constexpr int kDefaultHeight = 48;
constexpr int kDefaultLastFrame = 1000;

inline uint32_t Pixel(int camera, int frame, int x, int y)
{
    return uint32_t((camera + x) & 255) | uint32_t(frame & 255) << 8 | uint32_t(y & 255) << 16;
}

}  // namespace testcam

// Extra exports for tests: how often GetFrame was called for a camera, with which frame last,
// whether capture runs (StartAll without StopAll), and a newest frame that grows as a live
// camera's does.
extern "C" {
CAMERADLL_EXPORT int TestCamFrameRequests(int camera);
CAMERADLL_EXPORT int TestCamLastFrameRequested(int camera);
CAMERADLL_EXPORT int TestCamCapturing(void);
CAMERADLL_EXPORT int TestCamSetLastFrame(int camera, int last);
}
