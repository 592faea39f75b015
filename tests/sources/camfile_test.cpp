/*
 * Checks camera access at two levels: the handler that loads a camera library and forwards calls
 * to it, and the file class that presents one camera as a video-only file. Frames fetched through
 * either are compared with pixels computed from the test camera's own formula, which depends on
 * camera, frame and position. Camera names such as "testcam:8x4:5" carry the frame size and the
 * last frame index. A probe counts the requests that reach the library, which tells a cached frame
 * from a newly fetched one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/testcam/testcam.h"
#include "media/camfile.h"
#include "tests/sources/testcam_probe.h"

namespace {

// Lists the pixels row by row from the top, the order in which the frame calls deliver them.
std::vector<uint32_t> ExpectedFrame(int camera, int frame, int width, int height)
{
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels.push_back(testcam::Pixel(camera, frame, x, y));
    return pixels;
}

// Reads tightly packed pixels of four bytes, so data must hold width * height * 4 bytes. Copying
// avoids any demand on the alignment of the source.
std::vector<uint32_t> Pixels(const uint8_t* data, int width, int height)
{
    std::vector<uint32_t> pixels(size_t(width) * height);
    std::memcpy(pixels.data(), data, pixels.size() * 4);
    return pixels;
}

}  // namespace

// Being loaded and being available are separate states: a library may load and still lack the
// needed functions. In both cases queries return zero and adding a camera is refused.
TEST(CameraDllHandler, MissingLibraryOrExportsLeaveCamerasUnavailable)
{
    struct Case {
        const char* path;
        bool loaded;
    };
    // libm loads but exports none of the camera functions.
    for (Case c : {Case{"/nonexistent/libcameradll.so", false}, Case{"libm.so.6", true}}) {
        SCOPED_TRACE(c.path);
        TCameraDllHandler handler(c.path);
        EXPECT_EQ(handler.IsLoaded(), c.loaded);
        EXPECT_FALSE(handler.IsAvailable());
        EXPECT_FALSE(handler.AddCamera("testcam", 0));
        EXPECT_EQ(handler.GetFrameWidth(0), 0);
        EXPECT_EQ(handler.GetLastFrameIndex(0), 0);
        EXPECT_EQ(handler.StartAll(), 0);
        // The 7s are a marker: a failed GetFrame must leave the caller's buffer as it was.
        uint8_t pixel[4] = {7, 7, 7, 7};
        int width = 1, height = 1;
        EXPECT_EQ(handler.GetFrame(0, 0, pixel, &width, &height), 0);
        EXPECT_EQ(pixel[0], 7);
        // Nothing was started, so these calls only have to return normally.
        handler.Terminate();
        handler.StopAll();
    }
}

TEST(CameraDllHandler, ForwardsToTheLoadedLibrary)
{
    TCameraDllHandler handler(MONTAVO_TESTCAM_LIBRARY);
    ASSERT_TRUE(handler.IsAvailable());
    EXPECT_EQ(handler.LoadedPath(), MONTAVO_TESTCAM_LIBRARY);
    // A folder in front of the name is accepted, while a device path or a zero width is refused.
    // Camera 7 is refused both times, hence its width of 0 below.
    EXPECT_TRUE(handler.AddCamera("/recordings/testcam:8x4:5", 6));
    EXPECT_FALSE(handler.AddCamera("/dev/video0", 7));
    EXPECT_FALSE(handler.AddCamera("testcam:0x4", 7));
    EXPECT_EQ(handler.GetFrameWidth(6), 8);
    EXPECT_EQ(handler.GetFrameHeight(6), 4);
    EXPECT_EQ(handler.GetLastFrameIndex(6), 5);
    EXPECT_EQ(handler.GetFrameWidth(7), 0);
    std::vector<uint8_t> frame(8 * 4 * 4);
    int width = 8, height = 4;
    EXPECT_NE(handler.GetFrame(6, 3, frame.data(), &width, &height), 0);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 4);
    EXPECT_EQ(Pixels(frame.data(), 8, 4), ExpectedFrame(6, 3, 8, 4));
}

TEST(CameraDllHandler, ProcessWideHandlerKeepsTheLibraryItLoaded)
{
    TCameraDllHandler& handler = TCameraDllHandler::Instance();
    ASSERT_TRUE(handler.IsAvailable());
    EXPECT_EQ(handler.LoadedPath(), MONTAVO_TESTCAM_LIBRARY);
    // Once the process-wide handler has loaded its library, a new path is refused and the old one
    // stays in force.
    EXPECT_FALSE(SetCameraLibraryPath("/elsewhere/libcameradll.so"));
    EXPECT_EQ(CameraLibraryPath(), MONTAVO_TESTCAM_LIBRARY);

    TestCamProbe probe;
    // The probe's functions are pointers, so the test must stop here if one was not found.
    ASSERT_NE(probe.capturing, nullptr);
    handler.StartAll();
    EXPECT_EQ(probe.capturing(), 1);
    handler.StopAll();
    EXPECT_EQ(probe.capturing(), 0);
}

TEST(CAMFile, OpensAcceptedCameraAsVideoOnlyFile)
{
    TCAMFile file(3);
    EXPECT_EQ(file.GetDescription(), "Camera direct frame output");
    EXPECT_EQ(file.GetCapabilities(), 63);
    EXPECT_TRUE(file.HasExtension("BMP"));
    EXPECT_EQ(file.GetKind(), 0);

    file.Open("testcam:8x4:5", TAVFile::ModeRead, TAVFile::StreamVideo, true);
    EXPECT_EQ(file.GetMode(), TAVFile::ModeRead);
    EXPECT_EQ(file.GetStreams(), TAVFile::StreamVideo);
    TAVFile::TVideoFormat format = file.GetVideoFormat();
    EXPECT_EQ(format.Width, 8);
    EXPECT_EQ(format.Height, 4);
    // Rate over Scale gives the frame rate, here 15 / 1 frames per second.
    EXPECT_EQ(format.Rate, 15);
    EXPECT_EQ(format.Scale, 1);
    EXPECT_EQ(file.GetVideoLength(), 5);
    EXPECT_EQ(file.GetVideoPosition(), 0);

    file.Close();
    EXPECT_EQ(file.GetMode(), TAVFile::ModeClosed);
    EXPECT_EQ(file.GetStreams(), 0);
}

// A refused camera is no error even when raising is requested; the caller has to look at the mode.
// Only fetching a frame from the closed file throws.
TEST(CAMFile, RefusedCameraStaysClosedWithoutError)
{
    for (bool raise : {false, true}) {
        TCAMFile file(4);
        EXPECT_NO_THROW(file.Open("/media/lecture.avi", TAVFile::ModeRead, TAVFile::StreamVideo, raise));
        EXPECT_EQ(file.GetMode(), TAVFile::ModeClosed);
        EXPECT_THROW(file.GetFrame(), TAVFile::AVFileError);
    }
    // Without a library at all, likewise.
    TCameraDllHandler nowhere("/nonexistent/libcameradll.so");
    TCAMFile file(0, &nowhere);
    EXPECT_NO_THROW(file.Open("testcam", TAVFile::ModeRead, TAVFile::StreamVideo, true));
    EXPECT_EQ(file.GetMode(), TAVFile::ModeClosed);
}

// With raising on, the audio request throws and leaves the file closed, although the camera has
// video. With it off, the same object opens with the video stream alone.
TEST(CAMFile, AskingForAudioFailsTheOpenWhenRaising)
{
    TCAMFile file(5);
    try {
        file.Open("testcam", TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, true);
        FAIL() << "opened audio on a camera";
    } catch (const TAVFile::AVFileErrorOpenAudio& error) {
        EXPECT_STREQ(error.what(), "Could not open audio stream!");
    }
    EXPECT_EQ(file.GetMode(), TAVFile::ModeClosed);

    file.Open("testcam", TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, false);
    EXPECT_EQ(file.GetStreams(), TAVFile::StreamVideo);
}

TEST(CAMFile, FramesComeInOrderAndRepeatsAreServedFromTheCache)
{
    const int camera = 9, width = 6, height = 3;
    TCAMFile file(camera);
    file.Open("testcam:6x3:50", TAVFile::ModeRead, TAVFile::StreamVideo, true);
    TestCamProbe probe;
    ASSERT_NE(probe.requests, nullptr);

    for (int frame = 0; frame < 3; frame++) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(Pixels(file.GetFrame(), width, height), ExpectedFrame(camera, frame, width, height));
        EXPECT_EQ(probe.last(camera), frame);
        EXPECT_EQ(file.GetVideoPosition(), frame + 1);
    }
    EXPECT_EQ(probe.requests(camera), 3);

    // Frame 2 again, by every route: the library is not asked again.
    std::vector<uint8_t> copy(width * 4 * height);
    // Reading frame 2 by index sets the position to 2 + 1, which is the 3 it already had.
    EXPECT_EQ(Pixels(file.GetFrameAt(2), width, height), ExpectedFrame(camera, 2, width, height));
    file.ReadFrameAt(copy.data(), 2);
    EXPECT_EQ(Pixels(copy.data(), width, height), ExpectedFrame(camera, 2, width, height));
    EXPECT_EQ(probe.requests(camera), 3);
    EXPECT_EQ(file.GetVideoPosition(), 3);

    // Seeking asks the library for nothing by itself: the jump over frames 3 to 39 costs a single
    // request, for frame 40.
    file.Seek(40);
    file.ReadFrame(copy.data());
    EXPECT_EQ(Pixels(copy.data(), width, height), ExpectedFrame(camera, 40, width, height));
    EXPECT_EQ(probe.requests(camera), 4);
    EXPECT_EQ(file.GetVideoPosition(), 41);
}

TEST(CAMFile, BitmapIsBottomUpLikeEveryPackedBitmap)
{
    const int camera = 2, width = 4, height = 3;
    TCAMFile file(camera);
    file.Open("testcam:4x3", TAVFile::ModeRead, TAVFile::StreamVideo, true);
    const TBitmapInfoHeader* bitmap = file.GetDIBAt(7);
    EXPECT_EQ(bitmap->biSize, 40u);
    EXPECT_EQ(bitmap->biWidth, width);
    EXPECT_EQ(bitmap->biHeight, height);
    EXPECT_EQ(bitmap->biBitCount, 32);
    EXPECT_EQ(bitmap->biSizeImage, uint32_t(width * 4 * height));
    // The pixels follow the 40-byte header directly, with no colour table between them.
    const auto* rows = reinterpret_cast<const uint8_t*>(bitmap + 1);
    std::vector<uint32_t> expected = ExpectedFrame(camera, 7, width, height);
    for (int row = 0; row < height; row++) {
        std::vector<uint32_t> stored = Pixels(rows + row * width * 4, width, 1);
        // Stored row 0 is the picture's last row: with height 3 and width 4 it matches expected
        // pixels 8 to 11, and stored row 2 matches pixels 0 to 3.
        std::vector<uint32_t> want(expected.begin() + (height - 1 - row) * width,
                                   expected.begin() + (height - row) * width);
        EXPECT_EQ(stored, want) << "bitmap row " << row;
    }
    EXPECT_EQ(file.GetVideoPosition(), 8);
}

TEST(CAMFile, CameraThatChangesItsSizeIsFollowed)
{
    struct Case {
        const char* name;
        int width, height;  // of the frames delivered
    };
    // The last part of the name is the size really delivered, once smaller and once larger than
    // the announced one.
    for (Case c : {Case{"testcam:8x4:50:4x2", 4, 2}, Case{"testcam:4x2:50:8x4", 8, 4}}) {
        SCOPED_TRACE(c.name);
        TCAMFile file(1);
        file.Open(c.name, TAVFile::ModeRead, TAVFile::StreamVideo, true);
        // A buffer of the announced size is never overrun.
        std::vector<uint8_t> announced(size_t(file.GetVideoFormat().Width) * 4 * file.GetVideoFormat().Height);
        // In the second case the buffer holds 4 * 4 * 2 = 32 bytes while a delivered frame takes 8
        // * 4 * 4 = 128, so the whole frame must not be copied. After this read the format reports
        // the delivered size.
        file.ReadFrameAt(announced.data(), 3);
        EXPECT_EQ(file.GetVideoFormat().Width, c.width);
        EXPECT_EQ(file.GetVideoFormat().Height, c.height);
        EXPECT_EQ(Pixels(file.GetFrameAt(4), c.width, c.height), ExpectedFrame(1, 4, c.width, c.height));
    }
}
