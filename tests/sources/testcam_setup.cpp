// Points the process-wide camera handler at the synthetic camera library before any test
// can load a camera library.

#include "media/camfile.h"

namespace {
const bool testcam_set = SetCameraLibraryPath(MONTAVO_TESTCAM_LIBRARY);
}
