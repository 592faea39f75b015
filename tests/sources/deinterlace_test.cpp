// A source made of a document record shows an interlaced recording deinterlaced, as ffmpeg's
// yadif shows it, both when stepping on and after going back in time.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "media/sources.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 160, kH = 120;
constexpr size_t kFrameBytes = size_t(kW) * kH * 4;

class InterlacedSource : public testing::Test {
protected:
    static inline fs::path folder;
    static inline std::vector<uint8_t> yadif;  // ffmpeg's deinterlaced frames, BGRA
    static inline std::vector<uint8_t> plain;  // the decoder's frames as they are

    static std::vector<uint8_t> Decode(const std::string& media, const std::string& filter)
    {
        const std::string out = (folder / "frames.bgra").string();
        const std::string command = "ffmpeg -nostdin -v error -y -i '" + media +
                                    "' -map 0:v:0 -fps_mode passthrough " + filter +
                                    " -pix_fmt bgra -f rawvideo '" + out + "'";
        if (std::system(command.c_str()) != 0)
            return {};
        std::ifstream in(out, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    static void SetUpTestSuite()
    {
        folder = fs::temp_directory_path() / ("montavo-interlaced-" + std::to_string(getpid()));
        fs::create_directories(folder);
        const std::string media = (folder / "lecture.mpg").string();
        // One second of interlaced MPEG-2 with sound, top field first.
        const std::string make =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
            "-f lavfi -i sine=sample_rate=8000:duration=1 -c:v mpeg2video -flags +ilme+ildct "
            "-top 1 -g 12 -bf 2 -c:a mp2 '" + media + "'";
        ASSERT_EQ(std::system(make.c_str()), 0);
        yadif = Decode(media, "-vf yadif=mode=send_frame:parity=auto:deint=interlaced");
        plain = Decode(media, "");
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }
};

// Colour bytes only: the fourth byte means transparency in the sources, alpha in ffmpeg's.
int WrongPixels(const TImg& image, const uint8_t* expected)
{
    int wrong = 0;
    for (int y = 0; y < image.Height; y++) {
        const uint8_t* row = image.Data + y * image.Stride;
        for (int x = 0; x < image.Width; x++) {
            const uint8_t* a = row + 4 * x;
            const uint8_t* b = expected + (size_t(y) * kW + x) * 4;
            wrong += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
        }
    }
    return wrong;
}

}  // namespace

TEST_F(InterlacedSource, RecordedFileIsShownDeinterlaced)
{
    ASSERT_EQ(yadif.size(), 25 * kFrameBytes);
    ASSERT_EQ(plain.size(), 25 * kFrameBytes);
    std::ostringstream diagnostics;
    TExtendedSources::SetDiagnosticOutput(&diagnostics);
    TImpExp::TSource record;
    record.FileName = "lecture.mpg";
    record.Camera = 3;
    TExtendedSources sources;
    TExtendedSource& source = sources.AddFromRecord(record, (folder / "lecture.xml").string());
    TExtendedSources::SetDiagnosticOutput(nullptr);
    ASSERT_EQ(diagnostics.str(), "");
    ASSERT_TRUE(source.IsReading(TAVFile::StreamVideo));
    ASSERT_EQ(source.Width, kW);
    ASSERT_EQ(source.Height, kH);

    sources.Reset(0, 0);
    // On in steps, then back to earlier times (which starts again from time 0) and on. The
    // container announces 23 of the 25 frames, so the steps stay inside those.
    for (int t : {0, 40, 80, 120, 360, 400, 440, 880, 0, 40, 600, 640}) {
        sources.Step(t);
        const int frame = t / 40;
        const TImg* image = sources.GetSourceImage(3, 0);
        ASSERT_NE(image, nullptr) << t << " ms";
        ASSERT_EQ(image->Width, kW);
        ASSERT_EQ(image->Height, kH);
        EXPECT_EQ(WrongPixels(*image, yadif.data() + frame * kFrameBytes), 0) << "frame " << frame;
        if (frame == 0 || frame == 10) {
            EXPECT_GT(WrongPixels(*image, plain.data() + frame * kFrameBytes), 0)
                << "frame " << frame << " is the same either way";
        }
    }
}
