// The Video4Linux2 camera library without a device: its conversions against ffmpeg's on
// buffers ffmpeg records, its frame numbering with a capture source of the test's own, and
// devices that do not exist or go away.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "camera/cameradll.h"
#include "camera/v4l2/capture.h"
#include "camera/v4l2/registry.h"
#include "media/camfile.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using v4l2cam::TCaptureSource;
using v4l2cam::TRawFrame;

std::vector<unsigned char> ReadBytes(const fs::path& path)
{
    const std::string text = clirun::ReadAll(path);
    return {text.begin(), text.end()};
}

// The fatal assertion needs a function that returns void, and it leaves only this helper: the
// calling test runs on after a failed command.
void Ffmpeg(const std::string& command)
{
    ASSERT_EQ(std::system((command + " -loglevel error -y").c_str()), 0) << command;
}

// Peak signal-to-noise ratio in dB over blue, green and red; the fourth byte is skipped and
// pictures of different length are compared over the shorter one. A mean squared error of 1 gives
// 10 * log10(65025), about 48.1. Equal pictures would divide by zero, so they get 99. With nothing
// to compare, 0 / 0 gives NaN, which no minimum accepts.
double Psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        for (int c = 0; c < 3; c++, n++)
            sum += std::pow(double(a[i + c]) - double(b[i + c]), 2);
    const double mse = sum / double(n);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct TConversionCase {
    const char* Name;
    std::uint32_t FourCC;
    const char* Record;  // ffmpeg output options that record one picture in that format
    // 60 dB allows a mean squared error of 65025 / 10^6, about 0.065: at most some 65 bytes in a
    // thousand may be off by one. 30 dB allows about 65, which is an error of 8 levels on every
    // byte.
    double MinimumPsnr_dB;
};

class Conversion : public testing::TestWithParam<TConversionCase> {};

// ffmpeg records one picture in the camera's format and then decodes that same file to BGRA as the
// reference. The converter gets the recorded bytes too, so both results start from identical data
// and only the conversion can differ.
TEST_P(Conversion, MatchesFfmpegOnARecordedPicture)
{
    const TConversionCase& c = GetParam();
    const int width = 160, height = 120;
    const fs::path folder = clirun::TestFolder();
    const fs::path recorded = folder / "picture.raw", reference = folder / "reference.bgra";
    Ffmpeg("ffmpeg -f lavfi -i testsrc2=size=160x120,gblur=sigma=1.5 -frames:v 1 " + std::string(c.Record) + " " +
        recorded.string());
    // A raw file has no header, so ffmpeg must be told its size and pixel format; the Record
    // options serve a second time, now in front of the input. An MJPEG file describes itself.
    const std::string input_format = c.FourCC == V4L2_PIX_FMT_MJPEG
                                         ? ""
                                         : std::string("-f rawvideo -s 160x120 ") + c.Record + " ";
    Ffmpeg("ffmpeg " + input_format + "-i " + recorded.string() +
        " -pix_fmt bgra -f rawvideo " + reference.string());

    std::vector<unsigned char> raw = ReadBytes(recorded);
    TRawFrame frame;
    frame.Data = raw.data();
    frame.Bytes = raw.size();
    frame.FourCC = c.FourCC;
    frame.Width = width;
    frame.Height = height;
    // YUYV packs two pixels into four bytes, 160 * 2 = 320 a line; NV12 has one brightness byte
    // per pixel, 160 a line. A compressed picture has no line length, hence 0.
    frame.BytesPerLine = c.FourCC == V4L2_PIX_FMT_YUYV ? width * 2 : c.FourCC == V4L2_PIX_FMT_NV12 ? width : 0;
    // The 0xAB filling makes the last loop meaningful: a fourth byte that ExpandBGR24 left alone
    // would show up as 0xAB instead of 0.
    std::vector<unsigned char> bgr(std::size_t(width) * 3 * height), bgra(std::size_t(width) * 4 * height, 0xAB);
    v4l2cam::TConverter converter;
    std::string error;
    ASSERT_TRUE(converter.ToBGR24(frame, bgr.data(), error)) << error;
    v4l2cam::ExpandBGR24(bgr.data(), std::size_t(width) * height, bgra.data());

    const double psnr = Psnr(bgra, ReadBytes(reference));
    RecordProperty("psnr_dB", std::to_string(psnr));
    EXPECT_GE(psnr, c.MinimumPsnr_dB);
    for (std::size_t i = 3; i < bgra.size(); i += 4)
        ASSERT_EQ(bgra[i], 0) << "fourth byte at " << i;
}

// The raw layouts convert as ffmpeg does; MJPEG is decoded by libjpeg, whose chroma
// upsampling differs from libswscale's at colour edges.
INSTANTIATE_TEST_SUITE_P(Formats, Conversion,
                         testing::Values(TConversionCase{"YUYV", V4L2_PIX_FMT_YUYV, "-pix_fmt yuyv422 -f rawvideo", 60},
                                         TConversionCase{"NV12", V4L2_PIX_FMT_NV12, "-pix_fmt nv12 -f rawvideo", 60},
                                         TConversionCase{"MJPEG", V4L2_PIX_FMT_MJPEG, "-c:v mjpeg -pix_fmt yuvj422p -f mjpeg", 30}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Conversion, RefusesAPictureItCannotRead)
{
    // These bytes lack the FF D8 marker that every JPEG starts with, so the refusal must come back
    // as false with a message.
    unsigned char garbage[64] = {1, 2, 3};
    TRawFrame frame;
    frame.Data = garbage;
    frame.Bytes = sizeof garbage;
    frame.FourCC = V4L2_PIX_FMT_MJPEG;
    frame.Width = 16;
    frame.Height = 16;
    std::vector<unsigned char> bgr(16 * 3 * 16);
    v4l2cam::TConverter converter;
    std::string error;
    EXPECT_FALSE(converter.ToBGR24(frame, bgr.data(), error));
    EXPECT_FALSE(error.empty());
}

// Pictures of 4x2 BGR pixels whose every byte is the picture's number.
struct TPicture {
    // Frame.Data points into Bytes, so a frame is usable only while its TPicture lives, and a
    // copied TPicture would still point at the original's bytes. In Accept(TPicture(...).Frame)
    // the picture is gone once the statement ends.
    std::vector<unsigned char> Bytes;
    TRawFrame Frame;
    TPicture(int number, std::int64_t time_ms) : Bytes(4 * 3 * 2, (unsigned char)number)
    {
        Frame.Data = Bytes.data();
        Frame.Bytes = Bytes.size();
        Frame.FourCC = V4L2_PIX_FMT_BGR24;
        Frame.Width = 4;
        Frame.Height = 2;
        Frame.BytesPerLine = 12;
        Frame.Time_ms = time_ms;
    }
};

// A capture source that hands out numbered pictures, then reports the device gone.
class TRecordedSource : public TCaptureSource {
public:
    // With 0 pictures the very first Next() reports the end.
    explicit TRecordedSource(int pictures, int period_ms = 5) : pictures_(pictures), period_ms_(period_ms) {}
    int Width() const override { return 4; }
    int Height() const override { return 2; }
    bool Start(std::string&) override { return true; }
    TRead Next(int, TRawFrame& frame, std::string& error) override
    {
        if (next_ >= pictures_) {
            error = "the device is gone";
            return TRead::Ended;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(period_ms_));
        // Replacing current_ frees the picture before it, so a frame handed out lasts only until
        // the next successful Next(). Numbers start at 1, which keeps a real picture apart from a
        // buffer of zeros.
        current_ = std::make_unique<TPicture>(next_ + 1, v4l2cam::Now_ms());
        next_++;
        frame = current_->Frame;
        return TRead::Frame;
    }
    void Release() override {}
    void Stop() override {}

private:
    int pictures_;
    int period_ms_;
    int next_ = 0;
    std::unique_ptr<TPicture> current_;
};

// The number of the picture that the camera gives for an index, or -1 when it gives none. The
// buffer takes four bytes a pixel, although the pictures come in with three.
int FirstByte(const v4l2cam::TCamera& camera, int index)
{
    std::vector<unsigned char> buffer(4 * 4 * 2);
    int width = 4, height = 2;
    if (!camera.GetFrame(index, buffer.data(), &width, &height))
        return -1;
    return buffer[0];
}

TEST(CameraFrames, IndicesRunOnTheReadersClockWhateverTheCameraRate)
{
    // The source has no pictures, so all that the camera holds comes through Accept(), with times
    // the test chooses and no real waiting.
    v4l2cam::TCamera camera(std::make_unique<TRecordedSource>(0), "recorded");
    // An index of 0 does not prove that there is a picture: the next line gets none for it.
    EXPECT_EQ(camera.LastFrameIndex(), 0);
    EXPECT_EQ(FirstByte(camera, 0), -1) << "no picture before the first";
    // A 30-per-second camera: pictures 1, 2, 3 ... at 0, 33, 66 ... ms.
    for (int n = 0; n < 31; n++)
        camera.Accept(TPicture(n + 1, 1000 + n * 1000 / 30).Frame);
    // Indices count from the first picture's time, here 1000, not from zero. The last picture
    // comes 1000 ms later: 1000 * 15 / 1000 = 15. Likewise picture 17 at 533 ms gives 7.995 and
    // belongs to index 7, while picture 18 at 566 ms gives 8.49 and belongs to index 8.
    EXPECT_EQ(camera.LastFrameIndex(), 15) << "one second at the reader's 15 a second";
    // Index 14 begins at 933.3 ms: the newest picture by then is picture 30 (at 966 ms is
    // index 14 too; 31 at 1000 ms is index 15).
    EXPECT_EQ(FirstByte(camera, 14), 30);
    EXPECT_EQ(FirstByte(camera, 15), 31);
    EXPECT_EQ(FirstByte(camera, 99), 31) << "an index past the newest gives the newest";
    // The ring keeps the last eight indices, 8 to 15: index 8 is picture 18 (566 ms).
    EXPECT_EQ(FirstByte(camera, 8), 18);
    EXPECT_EQ(FirstByte(camera, 0), 18) << "older than the ring: the oldest kept";
}

TEST(CameraFrames, ASmallBufferGetsOnlyTheSize)
{
    // GetFrame() takes the buffer's size in width and height and returns the picture's size there.
    // A 4x2 picture needs 32 bytes and does not fit the 1x1 buffer, yet the call succeeds, so a
    // caller can learn the size and ask again.
    v4l2cam::TCamera camera(std::make_unique<TRecordedSource>(0), "recorded");
    camera.Accept(TPicture(7, 0).Frame);
    unsigned char small[4] = {9, 9, 9, 9};
    int width = 1, height = 1;
    EXPECT_TRUE(camera.GetFrame(0, small, &width, &height));
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);
    // Still the old value: no pixel was written.
    EXPECT_EQ(small[0], 9);
}

TEST(CameraLibrary, CapturesUntilTheDeviceGoesAwayAndKeepsTheLastPicture)
{
    v4l2cam::AddCameraSource(3, std::make_unique<TRecordedSource>(20, 10), "recorded");
    EXPECT_EQ(GetFrameWidth(3), 4);
    // Four bytes a pixel, the size of what GetFrame() delivers and not of the source's three-byte
    // pictures.
    EXPECT_EQ(GetFrameSize(3), 4 * 4 * 2);
    // Capturing has to begin before StartAll(), since the message about the end is printed while
    // the test sleeps.
    testing::internal::CaptureStderr();
    ASSERT_EQ(StartAll(), 1);
    int last = 0;
    // Waits at most 500 * 5 ms = 2.5 s. Index 1 begins 1000 / 15, about 67 ms, after the first
    // picture, well before the source runs out.
    for (int wait = 0; wait < 500 && last == 0; wait++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        last = GetLastFrameIndex(3);
    }
    // The source ends after 20 pictures in about 200 ms; the camera then stays ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_GT(GetLastFrameIndex(3), 0);
    std::vector<unsigned char> buffer(4 * 4 * 2);
    int width = 4, height = 2;
    // The end of the source does not take the camera away: its last index can still be read until
    // Terminate().
    EXPECT_EQ(GetFrame(3, GetLastFrameIndex(3), buffer.data(), &width, &height), 1);
    EXPECT_EQ(buffer[0], 20) << "the last picture stays";
    EXPECT_NE(said.find("capture ended: the device is gone"), std::string::npos) << said;
    EXPECT_EQ(StopAll(), 1);
    // The cameras belong to the process and not to a test, so they are removed here; afterwards
    // number 3 answers with 0 like one that was never added.
    Terminate();
    EXPECT_EQ(GetFrameWidth(3), 0);
    EXPECT_EQ(GetFrame(3, 0, buffer.data(), &width, &height), 0);
}

TEST(CameraLibrary, RefusesWhatIsNoCaptureDeviceWithAMessage)
{
    // Under /dev, where a device path is looked for; opening it must not wait for a writer.
    const fs::path fifo = "/dev/shm/montavo-fifo-" + std::to_string(::getpid());
    // The process number in the name keeps test runs at the same time apart.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string Name;
        // Only a part of the message, looked up with find(), so text around it may change.
        std::string Said;
    } cases[] = {
        {"/dev/video97", "cannot open /dev/video97: No such file or directory"},
        {"/dev/null", "/dev/null is not a video capture device"},
        {fifo.string(), fifo.string() + " is not a video device"},
        {"No Such Webcam", "no video capture device has the name No Such Webcam"},
        {"/dev/video0@640x", "not a camera name"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(AddCamera(c.Name.c_str(), 0), 0) << c.Name;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.Said), std::string::npos) << said;
    }
    // A refused name does not count as a camera.
    EXPECT_EQ(GetCamerasFound(), 0);
    fs::remove(fifo);
}

TEST(CameraName, SizeAndRateFollowTheDevice)
{
    const struct {
        const char* Text;
        bool Valid;
        const char* Device;
        // 0 where the name sets no size or rate.
        int Width, Height, Rate;
    } cases[] = {
        {"/dev/video0", true, "/dev/video0", 0, 0, 0},
        {"/dev/video0@1280x720", true, "/dev/video0", 1280, 720, 0},
        {"/dev/video0@1280x720@30", true, "/dev/video0", 1280, 720, 30},
        {"HD Webcam C270@15", true, "HD Webcam C270", 0, 0, 15},
        {"/home/ann/lecture//dev/video2@640x480", true, "/dev/video2", 640, 480, 0},
        {"/home/ann/lecture/HD Webcam C270", true, "HD Webcam C270", 0, 0, 0},
        {"/dev/video0@0x720", false, "", 0, 0, 0},
        {"/dev/video0@30fps", false, "", 0, 0, 0},
        {"@640x480", false, "", 0, 0, 0},
    };
    // Size and rate are each optional, with the size first. A folder in front of the device is
    // dropped, and a zero size, trailing letters or an empty device make the name invalid. For
    // invalid names only the refusal is checked.
    for (const auto& c : cases) {
        std::string device;
        // A new request for each name, so no value from the name before can pass for a parsed one.
        v4l2cam::TRequest request;
        ASSERT_EQ(v4l2cam::ParseCameraName(c.Text, device, request), c.Valid) << c.Text;
        if (!c.Valid)
            continue;
        EXPECT_EQ(device, c.Device);
        EXPECT_EQ(request.Width, c.Width) << c.Text;
        EXPECT_EQ(request.Height, c.Height) << c.Text;
        EXPECT_EQ(request.Rate, c.Rate) << c.Text;
    }
}

// The camera reader loads the built library as it would at run time: a device that does not
// exist leaves the camera closed, with nothing thrown.
TEST(CameraLibrary, TheCameraReaderLoadsItAndAMissingDeviceOpensNothing)
{
    ::setenv("MONTAVO_CAMERA_LIBRARY", MONTAVO_BINARY_DIR "/bin/libmontavo-v4l2cam.so", 1);
    TCAMFile camera(0);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(camera.Open("/dev/video96", TAVFile::ModeRead, TAVFile::StreamVideo, true));
    const std::string said = testing::internal::GetCapturedStderr();
    // The failure shows only in the mode and in the message on stderr, so a caller has to check
    // the mode after Open().
    EXPECT_EQ(camera.GetMode(), TAVFile::ModeClosed);
    EXPECT_NE(said.find("/dev/video96"), std::string::npos) << said;
}

}  // namespace
