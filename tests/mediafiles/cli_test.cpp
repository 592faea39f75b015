// The probe and frame subcommands, run as the user runs them.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "avi_fixture.h"
#include "media/bmpfile.h"
#include "test_files.h"
#include "tests/support/cli_run.h"

using namespace testfiles;

namespace {

using clirun::CliRun;
using clirun::RunCli;

// A file that cannot be opened gives an empty string, so a failed assertion can always print it.
std::string Text(const std::string& path)
{
    const auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(CliMediaTest, Probe)
{
    ScratchDir dir;
    // Receives the error output of the runs and also serves below as an input that exists but is
    // no media file.
    const std::string err = dir / "err.txt";
    // Needs ffmpeg on the path. One second at 25 frames and 16000 samples gives the counts
    // expected in avi_lines.
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25:duration=1 -f lavfi -i "
                       "sine=sample_rate=16000:duration=1 -c:v mpeg4 -c:a pcm_s16le '" + dir / "clip.avi" + "'"));
    WriteBytes(dir / "pic0001.bmp", MakeBitmap(3, 2, 24, [](int, int) { return std::array<uint8_t, 4>{1, 2, 3, 0}; }));
    WriteBytes(dir / "pic0002.bmp", MakeBitmap(3, 2, 24, [](int, int) { return std::array<uint8_t, 4>{1, 2, 3, 0}; }));

    struct Case {
        std::string arguments;
        int status;
        std::string out;
    };
    const std::string avi_lines =
        "backend Video for Windows file input and output\n"
        "video 64x48 25/1 frames 25\n"
        "audio 1 ch 16000 Hz samples 16000\n";
    // Status 1 stands for a file that cannot be read as asked, 2 for a wrong command line. An
    // unknown backend is therefore 2 although the file is good, and a bitmap backend given an AVI
    // file is 1.
    const Case cases[] = {
        {"probe '" + dir / "clip.avi" + "'", 0, avi_lines},
        {"probe --backend avi '" + dir / "clip.avi" + "'", 0, avi_lines},
        {"probe '" + dir / "pic0001.bmp" + "'", 0, "backend BMP file input and output\nvideo 3x2 25/1 frames 2\n"},
        {"probe --backend bmp '" + dir / "clip.avi" + "'", 1, ""},
        {"probe '" + dir / "err.txt" + "'", 1, ""},
        {"probe '" + dir / "missing.avi" + "'", 1, ""},
        {"probe --backend nosuch '" + dir / "clip.avi" + "'", 2, ""},
        {"probe", 2, ""},
        {"probe a b", 2, ""},
    };
    for (const Case& c : cases) {
        const CliRun r = RunCli(c.arguments, err);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << Text(err);
        EXPECT_EQ(r.out, c.out) << c.arguments;
        // Only failures about a file must name it. The scratch folder is part of each path passed,
        // so finding it is enough.
        if (c.status == 1) {
            EXPECT_NE(Text(err).find(dir.path().string()), std::string::npos) << "names the file: " << Text(err);
        }
    }
    // Depends on the last case of the table being a usage error, since err.txt then ends with its
    // message. Keep such a case last.
    EXPECT_NE(Text(err).find("--help"), std::string::npos);
}

TEST(CliMediaTest, Frame)
{
    ScratchDir dir;
    const std::string err = dir / "err.txt";
    AviOptions o;
    // Valid frame indices are 0 to 2, so 2 is the last frame and 3 is the first one past the end.
    o.frames = 3;
    WriteBytes(dir / "f.avi", BuildAvi(o));

    // .bmp: the frame as a 32-bit bitmap
    CliRun r = RunCli("frame '" + dir / "f.avi" + "' 2 -o '" + dir / "out.bmp" + "'", err);
    ASSERT_EQ(r.status, 0) << Text(err);
    EXPECT_EQ(r.out, "");
    std::vector<uint8_t> packed;
    ASSERT_TRUE(ReadBitmapFile(dir / "out.bmp", packed));
    // The packed bitmap is a 40-byte info header followed directly by the pixels.
    const uint8_t* pixels = packed.data() + 40;  // bottom-up: (0, 1) first
    EXPECT_EQ(reinterpret_cast<TBitmapInfoHeader*>(packed.data())->biBitCount, 32);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(pixels[c], FixtureByte(2, 0, 1, c));

    // .ppm: red, green, blue of each pixel, top-down
    r = RunCli("frame --backend avi '" + dir / "f.avi" + "' 1 -o '" + dir / "OUT.PPM" + "'", err);
    // The output name is in capitals, so the format has to be chosen from the extension without
    // regard to case.
    ASSERT_EQ(r.status, 0) << Text(err);
    const std::vector<uint8_t> ppm = ReadBytes(dir / "OUT.PPM");
    const std::string header = "P6\n2 2\n255\n";
    // 2 * 2 pixels of 3 bytes make 12, as the alpha byte is not written.
    ASSERT_EQ(ppm.size(), header.size() + 12);
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + long(header.size())), header);
    // p counts pixels row by row, so p = 3 is x = 1, y = 1. The fixture's channels run blue,
    // green, red, and 2 - c turns them round: c = 0 compares with channel 2, red.
    for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(ppm[header.size() + 3 * size_t(p) + size_t(c)], FixtureByte(1, p % 2, p / 2, 2 - c));

    struct Case {
        std::string arguments;
        int status;
    };
    const Case cases[] = {
        {"frame '" + dir / "f.avi" + "' 3 -o '" + dir / "x.bmp" + "'", 1},     // past the end
        {"frame '" + dir / "none.avi" + "' 0 -o '" + dir / "x.bmp" + "'", 1},  // no such file
        {"frame '" + dir / "f.avi" + "' 0 -o '" + dir / "no/such/dir/x.bmp" + "'", 1},
        {"frame '" + dir / "f.avi" + "' 0 -o '" + dir / "x.png" + "'", 2},
        {"frame '" + dir / "f.avi" + "' zero -o '" + dir / "x.bmp" + "'", 2},
        {"frame '" + dir / "f.avi" + "' -1 -o '" + dir / "x.bmp" + "'", 2},
        {"frame '" + dir / "f.avi" + "' 0", 2},
    };
    for (const Case& c : cases) {
        r = RunCli(c.arguments, err);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << Text(err);
        EXPECT_EQ(r.out, "");
    }
    // The cases that name x.bmp all fail, and none may leave a partial or empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "x.bmp"));
}

}  // namespace
