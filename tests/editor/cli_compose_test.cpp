// montavo-cli compose, run as a program on a document of two one-colour bitmap sources.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>
#include <vector>

#include "../ffmpeg/testmedia.h"
#include "media/bmpfile.h"
#include "tests/support/cli_run.h"

namespace {

// Runs the compose command as a separate program and judges it by its exit status, its two output
// streams and the pixels of the file it writes. Each test makes its inputs in a folder: solid
// bitmaps as sources and an XML document that names them. The result is read back into a Picture,
// so the same coordinates and 0x00RRGGBB colours serve for both output formats. A file that can't
// be read gives an empty Picture, which then fails the size checks.
constexpr uint32_t kRed = 0x00ff0000, kBlue = 0x000000ff;

using clirun::CliRun;
using clirun::RunCli;
using clirun::TestFolder;

// ASSERT_TRUE returns from this function only, which is why it is void: after a failed write the
// test is marked as failed but its caller goes on. On a little-endian machine 0x00ff0000 lies in
// memory as 00 00 ff 00, which is the blue, green, red order of bitmap pixels.
void WriteSolidBitmap(const std::filesystem::path& path, int width, int height, uint32_t colour)
{
    const std::vector<uint32_t> frame(size_t(width) * height, colour);
    ASSERT_TRUE(WriteBitmapFile(path.string(), reinterpret_cast<const uint8_t*>(frame.data()),
                                width, height));
}

// A picture read back from a written file, top-down, 4 bytes a pixel (transparency 0).
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Masks off the top byte, so a comparison doesn't depend on what the writer put in the fourth
    // byte. Nothing checks the range: x and y must lie inside the picture.
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x] & 0xffffff; }
};

// The packed form is a 40-byte header followed by the pixel rows from the bottom up. On failure
// the width and height stay 0.
Picture ReadBitmap(const std::filesystem::path& path)
{
    Picture picture;
    std::vector<uint8_t> packed;
    if (!ReadBitmapFile(path.string(), packed))
        return picture;
    int32_t width, height;
    // Copied with memcpy because a byte buffer gives no promise of alignment for a 32-bit read.
    std::memcpy(&width, packed.data() + 4, 4);
    std::memcpy(&height, packed.data() + 8, 4);
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t(width) * height);
    // Turns the rows over: in a picture 48 high, row 0 is copied from stored row 47. Rows of
    // 4-byte pixels need no padding, so the step from row to row is exactly width * 4.
    for (int y = 0; y < height; ++y)
        std::memcpy(&picture.pixels[size_t(y) * width],
                    packed.data() + 40 + size_t(height - 1 - y) * width * 4, size_t(width) * 4);
    return picture;
}

// Reads a binary pixmap into the same pixel words as ReadBitmap. The header is taken as four plain
// fields; a comment line in it would not be understood.
Picture ReadPixmap(const std::filesystem::path& path)
{
    Picture picture;
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    file >> magic >> picture.width >> picture.height >> maximum;
    // Takes the single whitespace byte after the maximum, which the >> above leaves in the stream.
    // Without this, all colour bytes would be shifted by one.
    file.get();
    if (magic != "P6" || maximum != 255)
        return {};
    picture.pixels.resize(size_t(picture.width) * picture.height);
    for (uint32_t& pixel : picture.pixels) {
        unsigned char rgb[3];
        // An unformatted read, since >> would skip colour bytes that happen to equal a space or a
        // line break.
        file.read(reinterpret_cast<char*>(rgb), 3);
        pixel = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }
    // A file that ends too early puts the stream in a failed state, so a truncated picture comes
    // back empty and not half filled.
    return file ? picture : Picture{};
}

// Camera 1 red, camera 2 blue, both 64 x 48 one-frame series played in a loop; camera 3 names a file that does not exist.
std::string MakeDocument(const std::filesystem::path& folder)
{
    WriteSolidBitmap(folder / "red.bmp", 64, 48, kRed);
    WriteSolidBitmap(folder / "blue.bmp", 64, 48, kBlue);
    const std::filesystem::path document = folder / "doc.xml";
    // The temporary stream is closed at the end of this statement, so the document is complete on
    // disk before the program is started.
    std::ofstream(document) << "<AVEvents><File><Source Camera=\"1\" Loop=\"1\">red.bmp</Source>"
                               "<Source Camera=\"2\" Loop=\"1\">blue.bmp</Source>"
                               "<Source Camera=\"3\">absent.avi</Source></File></AVEvents>";
    // The quotes are part of the result: callers paste it straight into a command line and add
    // options after it.
    return "'" + document.string() + "'";
}

// Begins with a space so that it can follow another option. In the 64 x 48 frame the centre is 64
// x 0.75 = 48 across and 48 x 0.75 = 36 down, and the ratio makes the inset 64 x 0.25 = 16 wide.
const char* const kPip = " --set Camera=1 --set EffectL2=PIPL2 --set PIPL2Camera=2"
                         " --set PIPL2CenterX=0.75 --set PIPL2CenterY=0.75 --set PIPL2Ratio=0.25";

}  // namespace

TEST(CliCompose, PictureInPictureOfTwoSources)
{
    const std::filesystem::path folder = TestFolder();
    const std::string document = MakeDocument(folder);
    for (const char* format : {"bmp", "ppm"}) {
        for (const char* quality : {"low", "standard", "high", "best"}) {
            SCOPED_TRACE(std::string(format) + " " + quality);
            const std::filesystem::path out = folder / (std::string("pip.") + format);
            // The four qualities write to the same name, so an old file must go first or it could
            // pass for the output of a run that wrote nothing.
            std::filesystem::remove(out);
            const CliRun run = RunCli("compose " + document + " --at 1000" + kPip +
                                      " --quality " + quality + " -o '" + out.string() + "'");
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "");
            // The absent source is reported by its path in the document's folder, yet the run
            // still succeeds because the other cameras can be shown.
            EXPECT_NE(run.err.find("File not opened: " + (folder / "absent.avi").string()),
                      std::string::npos)
                << run.err;
            const Picture picture =
                std::string(format) == "bmp" ? ReadBitmap(out) : ReadPixmap(out);
            ASSERT_EQ(picture.width, 64);
            ASSERT_EQ(picture.height, 48);
            // The inset is 16 x 12 around (48, 36).
            EXPECT_EQ(picture.At(48, 36), kBlue & 0xffffff);
            // The inset covers columns 40 to 55 and rows 30 to 41, so this point is one pixel in
            // from its top left corner. The red points below lie outside it: left of it, above it
            // in the same column, and in the frame's last corner.
            EXPECT_EQ(picture.At(41, 31), kBlue & 0xffffff);
            EXPECT_EQ(picture.At(10, 10), kRed);
            EXPECT_EQ(picture.At(48, 20), kRed);
            EXPECT_EQ(picture.At(63, 47), kRed);
        }
    }
}

TEST(CliCompose, EmptyDescriptionAndSizeOverride)
{
    const std::filesystem::path folder = TestFolder();
    const std::string document = MakeDocument(folder);
    const std::filesystem::path out = folder / "plain.bmp";
    // No pair: the basic effect's default camera, which no source has, gives black.
    CliRun run = RunCli("compose " + document + " --at 0 -o '" + out.string() + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    Picture picture = ReadBitmap(out);
    ASSERT_EQ(picture.width, 64);
    EXPECT_EQ(picture.At(32, 24), 0u);

    // Writes over the file of the first run; the new size shows that it was really replaced.
    run = RunCli("compose " + document + " --at 0 --set Camera=2 --size 20x10 -o '" +
                 out.string() + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    picture = ReadBitmap(out);
    ASSERT_EQ(picture.width, 20);
    ASSERT_EQ(picture.height, 10);
    // The last pixel of the 20 x 10 frame: the 4:3 source has to fill the 2:1 frame to its corner,
    // with no black border.
    EXPECT_EQ(picture.At(19, 9), kBlue);
}

TEST(CliCompose, DocumentAspectRatiosShapeTheFrame)
{
    const std::filesystem::path folder = TestFolder();
    WriteSolidBitmap(folder / "red.bmp", 64, 48, kRed);
    struct Case {
        const char* ratios;
        int frame_width;  // what the camera fills
        // Expected size of the written picture. The height stays 48 and a crop ratio of 2 makes
        // the width 48 x 2 = 96; with no crop ratio the width is the frame's.
        int width, height;
    };
    // The input ratio sets the frame width (48 x 1.5 = 72), the crop ratio the written one.
    const Case cases[] = {{"InputAspectRatio=\"1.5\"", 72, 72, 48},
                          {"InputAspectRatio=\"1.5\" CropAspectRatio=\"1\"", 72, 48, 48},
                          {"CropAspectRatio=\"2\"", 64, 96, 48}};
    for (const Case& c : cases) {
        const std::filesystem::path document = folder / "doc.xml";
        // The event refers to the Setup type by the ID 4 declared here, and its attributes carry
        // the ratios.
        std::ofstream(document) << "<AVEvents><EventTypes><Type><ID>4</ID><Name>Setup</Name></Type>"
                                   "</EventTypes><File><Source Camera=\"1\">red.bmp</Source>"
                                   "<Event><ID>4</ID><Time>0</Time><Parameters "
                                << c.ratios << "/></Event></File></AVEvents>";
        const std::filesystem::path out = folder / "shaped.bmp";
        const CliRun run = RunCli("compose '" + document.string() + "' --at 0 --set Camera=1 -o '" +
                                  out.string() + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        const Picture picture = ReadBitmap(out);
        EXPECT_EQ(picture.width, c.width) << c.ratios;
        EXPECT_EQ(picture.height, c.height) << c.ratios;
        // The camera fills the frame; what the crop ratio adds beyond it is black.
        EXPECT_EQ(picture.At(std::min(c.width, c.frame_width) - 1, 47), kRed) << c.ratios;
        // Only the last case comes in here: the camera ends at column 63 of 96, so column 64 is
        // the first black one.
        if (c.width > c.frame_width) {
            EXPECT_EQ(picture.At(c.frame_width, 0), 0u) << c.ratios;
        }
    }
}

TEST(CliCompose, TheVideoIsSteppedToTheTimeAsked)
{
    // One second of red, then one of blue, at 25 frames a second.
    const std::string video = testmedia::Make(
        "red-blue", "mkv",
        "-f lavfi -i color=c=red:s=64x48:r=25:d=1 -f lavfi -i color=c=blue:s=64x48:r=25:d=1 "
        "-filter_complex '[0][1]concat=n=2' -c:v ffv1");
    const std::filesystem::path folder = TestFolder();
    const std::filesystem::path document = folder / "doc.xml";
    std::ofstream(document) << "<AVEvents><File><Source Camera=\"1\">" << video
                            << "</Source></File></AVEvents>";
    struct Case {
        const char* at_ms;
        bool blue;
    };
    // The times lie 100 ms to either side of the change at 1000 ms, and near both ends. Each run
    // is a new process, so no position is carried over from the time before.
    for (const Case& c : {Case{"0", false}, Case{"900", false}, Case{"1100", true},
                          Case{"1900", true}}) {
        const std::filesystem::path out = folder / "frame.ppm";
        const CliRun run = RunCli("compose '" + document.string() + "' --at " + c.at_ms +
                                  " --set Camera=1 -o '" + out.string() + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const Picture picture = ReadPixmap(out);
        ASSERT_EQ(picture.width, 64);
        const uint32_t pixel = picture.At(32, 24);
        const int red = int(pixel >> 16 & 0xff), blue = int(pixel & 0xff);
        // The colours have been through a video encoding, so they are held to bounds instead of
        // exact values: the expected channel above 200, the other below 60.
        EXPECT_GT(c.blue ? blue : red, 200) << c.at_ms << " ms";
        EXPECT_LT(c.blue ? red : blue, 60) << c.at_ms << " ms";
    }
}

// Status 2 stands for a command line that is refused, status 1 for a correct one whose work fails.
TEST(CliCompose, UsageAndWorkErrors)
{
    const std::filesystem::path folder = TestFolder();
    const std::string document = MakeDocument(folder);
    const std::string out = " -o '" + (folder / "x.bmp").string() + "'";
    struct Case {
        std::string arguments;
        int status;
        std::string message;  // part of the standard error
    };
    // The refused lines cover a pair with no equals sign, a pair with no name, a missing, negative
    // or non-numeric time, a missing output, an unsupported file extension, an unknown quality,
    // and a size with one number or a zero. The last two rows fail on files: a document that
    // doesn't exist and an output folder that was never made.
    const Case cases[] = {
        {document + " --at 0 --set Camera=1 --set PIPL2Camera" + out, 2, "PIPL2Camera"},
        {document + " --at 0 --set =3" + out, 2, "'=3'"},
        {document + out, 2, "--at"},
        {document + " --at -5" + out, 2, "--at"},
        {document + " --at soon" + out, 2, "--at"},
        {document + " --at 0", 2, "-o"},
        {document + " --at 0 -o '" + (folder / "x.png").string() + "'", 2, "x.png"},
        {document + " --at 0 --quality great" + out, 2, "great"},
        {document + " --at 0 --size 20" + out, 2, "--size"},
        {document + " --at 0 --size 0x10" + out, 2, "--size"},
        {"'" + (folder / "none.xml").string() + "' --at 0" + out, 1, "none.xml"},
        {document + " --at 0 -o '" + (folder / "no" / "x.bmp").string() + "'", 1, "x.bmp"},
    };
    // The checks are EXPECT and not ASSERT, so one wrong row doesn't hide the rows after it.
    for (const Case& c : cases) {
        const CliRun run = RunCli("compose " + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.arguments;
    }
}
