// Path helpers read both separators; what they build uses "/".

#include <gtest/gtest.h>

#include "imaging/fstools.h"

namespace {

// ExtractDir cuts after the last separator of either kind and keeps it: C:\rec\m1/cam.avi gives
// C:\rec\m1/ with its mixed separators unchanged. Without a separator, as in cam1.avi or an empty
// path, the directory is empty.
TEST(FsTools, BothSeparatorsAreRead)
{
    struct Case {
        const char* path;
        const char* dir;
        const char* slashes;
    };
    const Case cases[] = {
        {"cams\\cam1.avi", "cams\\", "cams/cam1.avi"},
        {"C:\\rec\\m1/cam.avi", "C:\\rec\\m1/", "C:/rec/m1/cam.avi"},
        {"/data/rec/", "/data/rec/", "/data/rec/"},
        {"cam1.avi", "", "cam1.avi"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractDir(c.path), c.dir) << c.path;
        EXPECT_EQ(ToSlashes(c.path), c.slashes) << c.path;
        EXPECT_EQ(ToBackslashes(c.path), c.slashes) << c.path;  // the native form here
    }
}

}  // namespace
