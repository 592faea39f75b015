/*
 * Checks how AddFromRecord turns one document record into a source: it looks for the named media
 * file and, when none opens, announces the name and tries it as a camera. Tests that play the
 * source call Reset before Step, then read pictures, lengths or end times. The diagnostic output
 * is static state shared by all sources, so the fixture points it at a stream of its own; an empty
 * stream shows that the file itself was opened.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "camera/testcam/testcam.h"
#include "tests/sources/testcam_probe.h"
#include "media/bmpfile.h"
#include "media/camfile.h"
#include "media/sources.h"

namespace fs = std::filesystem;

namespace {

// A folder with a document beside a three-frame bitmap series, and one further folder.
class SourceCreation : public testing::Test {
protected:
    fs::path root;
    // No file is written at this path; only its folder matters, as the place where relative names
    // are looked for.
    std::string document;
    std::ostringstream diagnostics;

    void SetUp() override
    {
        root = fs::temp_directory_path() / ("montavo-sources-" + std::to_string(getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root / "doc" / "media");
        fs::create_directories(root / "other");
        document = (root / "doc" / "lecture.xml").string();
        TExtendedSources::SetDiagnosticOutput(&diagnostics);
    }
    void TearDown() override
    {
        // The sources were given a pointer to a stream that dies with this fixture, so it is taken
        // back first.
        TExtendedSources::SetDiagnosticOutput(nullptr);
        fs::remove_all(root);
    }

    // Frames of 4 x 2 pixels whose first pixel holds the frame number.
    void WriteSeries(const fs::path& folder)
    {
        for (int frame = 0; frame < 3; frame++) {
            std::vector<uint32_t> pixels(8, 0x00102030u + uint32_t(frame));
            std::string name = (folder / ("clip000" + std::to_string(frame) + ".bmp")).string();
            ASSERT_TRUE(WriteBitmapFile(name, reinterpret_cast<uint8_t*>(pixels.data()), 4, 2));
        }
    }

    static TImpExp::TSource Record(const std::string& name, int camera)
    {
        TImpExp::TSource record;
        record.FileName = name;
        record.Camera = camera;
        record.Offset = 120;
        record.Loop = 1;
        record.Width = 999;  // the media supplies the size, not the record
        record.Rate = 7;
        return record;
    }
};

}  // namespace

TEST_F(SourceCreation, FileIsLookedForAsNamedThenBesideTheDocumentThenInTheSecondFolder)
{
    struct Case {
        const char* where;  // folder under root holding the series
        std::string name;   // as the document names it
        bool second_folder;
        // Even when the series is found in the second folder, the stored name is the one beside
        // the document.
        const char* stored;  // the source's name after the document's folder; null: not checked
    };
    const std::string absolute = (root / "other" / "clip0000.bmp").string();
    const Case cases[] = {
        {"other", absolute, false, nullptr},
        {"doc", "clip0000.bmp", false, "clip0000.bmp"},
        {"doc/media", "media\\clip0000.bmp", false, "media/clip0000.bmp"},  // written on Windows
        {"other", "clip0000.bmp", true, "clip0000.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying both folders keeps a series from an earlier case from being found in a later
        // one, which would hide a wrong search order.
        fs::remove_all(root / "other");
        fs::remove_all(root / "doc");
        fs::create_directories(root / "doc" / "media");
        fs::create_directories(root / "other");
        WriteSeries(root / c.where);
        TExtendedSources sources;
        // The second folder without its final separator.
        TExtendedSource& source = sources.AddFromRecord(
            Record(c.name, 4), document, c.second_folder ? (root / "other").string() : "");
        ASSERT_TRUE(source.IsReading(TAVFile::StreamVideo));
        EXPECT_EQ(source.File->GetDescription(), "BMP file input and output");
        EXPECT_TRUE(source.File->GetParameters().Deinterlace);
        EXPECT_EQ(source.Camera, 4);
        EXPECT_EQ(source.Offset, 120);
        EXPECT_EQ(source.Loop, 1);
        EXPECT_EQ(source.Width, 4);
        EXPECT_EQ(source.Rate, 25u);
        EXPECT_EQ(source.Length, 3);
        EXPECT_EQ(diagnostics.str(), "");
        if (c.stored != nullptr) {
            EXPECT_EQ(source.FileName, (root / "doc").string() + "/" + c.stored);
        }
    }
}

TEST_F(SourceCreation, UnopenedFileBecomesACameraAndIsAnnounced)
{
    TExtendedSources sources;
    TExtendedSource& source = sources.AddFromRecord(Record("testcam:16x8:30", 6), document);
    // The name has no file behind it, yet it is stored and announced with the document's folder in
    // front.
    const std::string name = (root / "doc").string() + "/testcam:16x8:30";
    EXPECT_EQ(source.FileName, name);
    EXPECT_EQ(diagnostics.str(), "File not opened: " + name + "\n");
    ASSERT_TRUE(source.IsReading(TAVFile::StreamVideo));
    EXPECT_EQ(source.File->GetDescription(), "Camera direct frame output");
    EXPECT_TRUE(source.File->GetParameters().Deinterlace);

    sources.Reset(0, 0);
    EXPECT_EQ(source.Length, 30);
    sources.Step(1120);  // 1 s after its offset, at 15 frames a second
    TImg* image = sources.GetSourceImage(6, 0);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->Width, 16);
    ASSERT_EQ(image->Height, 8);
    // Row 3, pixel 5, four bytes a pixel. The expected value is built from camera 6, frame 15
    // (1000 ms x 15 / 1000), x 5 and y 3, so a wrong frame or a wrong row shows up.
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(image->Data + 3 * image->Stride + 5 * 4),
              testcam::Pixel(6, 15, 5, 3));
}

TEST_F(SourceCreation, ALiveCameraIsAskedForItsLengthAgainWhenTheClockReachesIt)
{
    TExtendedSources sources;
    TImpExp::TSource record = Record("testcam:4x2:2", 4);
    // Record() asks for looping, but only a source that doesn't loop can run out, which the next
    // checks need.
    record.Loop = 0;
    TExtendedSource& source = sources.AddFromRecord(record, document);
    TestCamProbe probe;  // the library is loaded by now
    ASSERT_NE(probe.set_last, nullptr);
    sources.Reset(0, 0);
    sources.Step(1000);  // frame 15 of a camera that has captured 2
    EXPECT_EQ(sources.GetSourceImage(4, 0), nullptr);
    EXPECT_TRUE(sources.AllFinished());
    probe.set_last(4, 40);
    // No Step lies between the new length and this check, so AllFinished itself has to notice that
    // 40 frames are there now.
    EXPECT_FALSE(sources.AllFinished());
    sources.Step(1040);
    EXPECT_NE(sources.GetSourceImage(4, 0), nullptr);
    EXPECT_EQ(source.Length, 40);
}

TEST_F(SourceCreation, CameraTheLibraryRefusesLeavesAQuietClosedSource)
{
    TExtendedSources sources;
    TExtendedSource& source = sources.AddFromRecord(Record("missing.avi", 2), document);
    EXPECT_EQ(diagnostics.str(), "File not opened: " + (root / "doc").string() + "/missing.avi\n");
    // A refused source still has a File object, in closed mode, so its mode can be asked for
    // without a null check.
    EXPECT_EQ(source.File->GetMode(), TAVFile::ModeClosed);
    int width = 0, height = 0;
    EXPECT_FALSE(sources.GetOutputSize(width, height));
    sources.Reset(1, 0);
    sources.Step(0);
    sources.Step(40);
    EXPECT_EQ(sources.GetSourceImage(2, 0), nullptr);
    EXPECT_EQ(sources.GetSourceWave(0), nullptr);
    EXPECT_EQ(sources.GetEndTime(), 0);
}

TEST_F(SourceCreation, CameraPicturesFollowASizeChange)
{
    for (int depth : {0, 1}) {
        SCOPED_TRACE(depth);
        TExtendedSources sources;
        sources.AddFromRecord(Record("testcam:4x2:50:8x4", 3), document);
        sources.Reset(depth, 0);
        // Offset 120 makes this frame 0; the next step is frame 15, by which time the camera
        // delivers 8 x 4 instead of 4 x 2.
        sources.Step(120);
        sources.Step(120 + 1000);
        TImg* image = sources.GetRecentImage(3, 0);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->Width, 8);
        ASSERT_EQ(image->Height, 4);
        // Pixel (7, 3) is the last one of the 8 x 4 picture and lies outside 4 x 2, so a picture
        // kept at the old size can't pass.
        EXPECT_EQ(*reinterpret_cast<const uint32_t*>(image->Data + 3 * image->Stride + 7 * 4),
                  testcam::Pixel(3, 15, 7, 3));
        int width = 0, height = 0;
        ASSERT_TRUE(sources.GetOutputSize(width, height));
        EXPECT_EQ(width, 8);
    }
}
