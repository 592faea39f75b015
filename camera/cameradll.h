#pragma once
// The exports of a camera library, loaded at run time by TCameraDllHandler (media/camfile.h).
// Every export has C linkage. Camera indices are the numbers given to AddCamera; frame indices
// count captured frames from 0. A result of 0 means "nothing" (no camera, no frame, failure).

#ifndef CAMERADLL_EXPORT
#define CAMERADLL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

CAMERADLL_EXPORT int Init(void);
CAMERADLL_EXPORT int StartCamera(int camera);
// Starts capture on every added camera.
CAMERADLL_EXPORT int StartAll(void);
CAMERADLL_EXPORT int StopCamera(int camera);
CAMERADLL_EXPORT int StopAll(void);
// Releases everything the library holds; called once, when the process ends.
CAMERADLL_EXPORT void Terminate(void);
CAMERADLL_EXPORT int GetCamerasFound(void);
CAMERADLL_EXPORT int GetCamerasCount(void);
// Bytes of one frame of the camera: width * 4 * height.
CAMERADLL_EXPORT int GetFrameSize(int camera);
// Index of the newest frame captured.
CAMERADLL_EXPORT int GetLastFrameIndex(int camera);
CAMERADLL_EXPORT int GetFrameWidth(int camera);
CAMERADLL_EXPORT int GetFrameHeight(int camera);
// Registers the camera called name under the index; true in the low byte when it did.
CAMERADLL_EXPORT int AddCamera(const char* name, int camera);
// Fill buffer (width * 4 * height bytes) with a frame as 4-byte pixels (blue, green, red,
// fourth byte), rows top-down; *width and *height may be updated to the frame's size.
CAMERADLL_EXPORT int GetFirstFrame(int camera, unsigned char* buffer, int* width, int* height);
CAMERADLL_EXPORT int GetLastFrame(int camera, unsigned char* buffer, int* width, int* height);
CAMERADLL_EXPORT int GetFrame(int camera, int frame, unsigned char* buffer, int* width, int* height);

#ifdef __cplusplus
}
#endif
