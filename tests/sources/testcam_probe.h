/*
 * Finds four functions of an already loaded library by name, so a test can call them through
 * pointers.
 */
#pragma once
// The test-only exports of the synthetic camera library, from the copy the handler loaded.

#include <dlfcn.h>

#include "camera/testcam/testcam.h"

struct TestCamProbe {
    decltype(&::TestCamFrameRequests) requests = nullptr;
    decltype(&::TestCamLastFrameRequested) last = nullptr;
    decltype(&::TestCamCapturing) capturing = nullptr;
    decltype(&::TestCamSetLastFrame) set_last = nullptr;

    TestCamProbe()
    {
        // RTLD_NOLOAD gives a handle only if the library is already in the process. Otherwise the
        // pointers stay null, so build the probe after the load.
        void* handle = dlopen(MONTAVO_TESTCAM_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
            return;
        requests = reinterpret_cast<decltype(requests)>(dlsym(handle, "TestCamFrameRequests"));
        last = reinterpret_cast<decltype(last)>(dlsym(handle, "TestCamLastFrameRequested"));
        capturing = reinterpret_cast<decltype(capturing)>(dlsym(handle, "TestCamCapturing"));
        set_last = reinterpret_cast<decltype(set_last)>(dlsym(handle, "TestCamSetLastFrame"));
        // Drops just the reference taken above; the pointers rely on the earlier load.
        dlclose(handle);
    }
};
