// The FFmpeg backend at the edges: lengths a container gets wrong, the end of the audio,
// deinterlacing, audio after a seek, and the errors of missing, broken or partial files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/decodedpicture.h"
#include "media/fffile.h"
#include "testmedia.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kW = 160, kH = 120;
// Four bytes per pixel in the order blue, green, red and one more: 160 * 120 * 4 = 76800.
constexpr size_t kFrameBytes = size_t(kW) * kH * 4;

// 50 frames at 25 per second and 2 s of 8 kHz mono sound.
const std::string kTwoSeconds =
    "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i sine=sample_rate=8000:duration=2 ";

// Reference pictures come from the ffmpeg program and not from the class under test. Passthrough
// keeps it from repeating or dropping frames to fit a rate, so picture i of the result is frame i
// of the stream. Plain and filtered pictures of one file are stored under different names.
std::vector<uint8_t> Frames(const std::string& name, const std::string& media, const std::string& vf = "") {
    return testmedia::ReadAll(testmedia::Make(
        name + "-frames", "bgra",
        "-i '" + media + "' -map 0:v:0 -fps_mode passthrough " + (vf.empty() ? "" : "-vf " + vf + " ") +
            "-pix_fmt bgra"));
}

// An exact comparison of the colours that leaves out the fourth byte of each pixel. Both pointers
// must have a whole frame behind them.
bool SameBgr(const uint8_t* a, const uint8_t* b) {
    for (size_t i = 0; i < kFrameBytes; i += 4)
        if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) return false;
    return true;
}

// A Matroska file whose header announces `seconds` instead of the 2 s it holds.
std::string MatroskaClaiming(double seconds) {
    const std::string real = testmedia::Make("mkv_pcm", "mkv", kTwoSeconds + "-c:v libvpx -g 10 -c:a pcm_s16le");
    // The milliseconds are part of the name, so the claims of 1 s and 3 s are separate files and
    // the original stays as it was.
    const std::string path = real + "-claims" + std::to_string(int(seconds * 1000)) + ".mkv";
    std::vector<uint8_t> bytes = testmedia::ReadAll(real);
    // Segment Duration: element 0x4489, size 8, a big-endian double of milliseconds.
    const uint8_t id[] = {0x44, 0x89, 0x88};
    // The first match is taken, as the header lies before the media data. The third byte of the
    // pattern is the size field, which confirms that eight bytes follow.
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(id), std::end(id));
    if (at == bytes.end()) throw std::runtime_error("no duration in " + real);
    double ms = seconds * 1000;
    uint64_t bits;
    // Copying the bytes gives the bit pattern of the double without breaking the aliasing rules.
    std::memcpy(&bits, &ms, 8);
    // The highest byte goes first, just behind the three bytes matched. 1000.0 is 408F400000000000
    // in hex, so 40 and 8F come first. The length of the element is unchanged, so nothing else in
    // the file moves.
    for (int i = 0; i < 8; ++i) at[3 + i] = uint8_t(bits >> (56 - 8 * i));
    testmedia::WriteAll(path, bytes.data(), bytes.size());
    return path;
}

TEST(FFFileLength, GrowsOneFrameAtATimePastAnUnderReportedEnd) {
    const std::string media = MatroskaClaiming(1.0);
    const std::vector<uint8_t> ref = Frames("mkv_pcm", testmedia::Make("mkv_pcm", "mkv", kTwoSeconds + "-c:v libvpx -g 10 -c:a pcm_s16le"));
    ASSERT_EQ(ref.size(), 50 * kFrameBytes);
    TFFFile file;
    // Mode 1 opens for reading. The stream argument is 1 for video, 2 for sound and 3 for both,
    // and the last argument asks for exceptions on failure.
    file.Open(media, 1, 3, true);
    // One announced second is 25 frames and 8000 samples, although the file holds twice that.
    EXPECT_EQ(file.GetVideoLength(), 25);
    EXPECT_EQ(file.GetAudioLength(), 8000);
    // The announced 25 stays until reading passes it: after frame 10 the length is 25, after frame
    // 30 it is 32, and after frame 49 it stops at the true 50.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(SameBgr(file.GetFrameAt(i), ref.data() + i * kFrameBytes)) << "frame " << i;
        // Known up to the frame just read, and one more while another follows.
        ASSERT_EQ(file.GetVideoLength(), std::max(25, std::min(i + 2, 50))) << "after frame " << i;
    }
    // The grown length is a real limit once the end has been met.
    EXPECT_THROW(file.GetFrameAt(50), TAVFile::AVFileErrorGetVideo);
    EXPECT_THROW(file.GetFrameAt(-1), TAVFile::AVFileErrorGetVideo);
    // Jumps back into the part the header did not announce.
    ASSERT_TRUE(SameBgr(file.GetFrameAt(40), ref.data() + 40 * kFrameBytes));
    // The sound grows the same way: all of it comes out.
    file.Open(media, 1, 2, true);
    EXPECT_EQ(file.GetAudioLength(), 8000);
    int total = 0;
    // GetAudio has no end mark; the exception is what ends the loop. It hands out as many bytes as
    // it likes, so only the total is checked.
    try {
        for (;;) {
            int size = 0;
            file.GetAudio(size);
            total += size;
        }
    } catch (const TAVFile::AVFileErrorGetAudio&) {
    }
    EXPECT_EQ(file.GetAudioLength(), 16000);
    // Lengths are in samples and sizes in bytes, two per sample in 16-bit mono.
    EXPECT_EQ(total, 16000 * 2);
}

TEST(FFFileLength, OverReportedEndGivesBlackFramesAndSilence) {
    const std::string media = MatroskaClaiming(3.0);
    TFFFile file;
    file.Open(media, 1, 3, true);
    // The header's 3 s are taken at their word: 75 frames and 24000 samples, of which 50 and 16000
    // exist.
    ASSERT_EQ(file.GetVideoLength(), 75);
    ASSERT_EQ(file.GetAudioLength(), 24000);
    // All bytes are zero, the fourth of each pixel included, which is why memcmp can be used here
    // instead of SameBgr.
    const std::vector<uint8_t> black(kFrameBytes, 0);
    for (int i = 0; i < 75; ++i) {
        const uint8_t* frame = file.GetFrameAt(i);
        // Frames before 50 are read only to get there in order; another test compares their
        // content.
        if (i >= 50) {
            ASSERT_EQ(std::memcmp(frame, black.data(), kFrameBytes), 0) << "frame " << i;
        }
    }
    // Filling up ends at the announced length, so frame 75 is refused like one beyond a normal
    // end.
    EXPECT_THROW(file.GetFrameAt(75), TAVFile::AVFileErrorGetVideo);
    EXPECT_EQ(std::memcmp(file.GetFrameAt(60), black.data(), kFrameBytes), 0);  // by seeking
    EXPECT_THROW(file.SetVideoPosition(80), TAVFile::AVFileErrorRead);

    // The audio ends with silence up to the announced length, then refuses.
    const std::vector<uint8_t> pcm = testmedia::ReadAll(testmedia::Make("mkv_pcm-audio", "pcm", "-i '" + media + "' -map 0:a:0"));
    ASSERT_EQ(pcm.size(), 16000u * 2);
    // Opened again with the sound alone, so reading starts from sample 0 without the video.
    file.Close();
    file.Open(media, 1, 2, true);
    std::vector<uint8_t> got;
    try {
        for (;;) {
            int size = 0;
            const uint8_t* data = file.GetAudio(size);
            got.insert(got.end(), data, data + size);
        }
    } catch (const TAVFile::AVFileErrorGetAudio&) {
    }
    ASSERT_EQ(got.size(), 24000u * 2);
    // The real sound must come first and unchanged; the zeros may only follow it.
    EXPECT_EQ(std::memcmp(got.data(), pcm.data(), pcm.size()), 0);
    EXPECT_TRUE(std::all_of(got.begin() + pcm.size(), got.end(), [](uint8_t b) { return b == 0; }));
    // The position counts samples, the added silence among them.
    EXPECT_EQ(file.GetAudioPosition(), 24000);
}

TEST(FFFileWork, SequentialReadingDecodesEachFrameOnce) {
    const std::string media = testmedia::Make("mkv_pcm", "mkv", kTwoSeconds + "-c:v libvpx -g 10 -c:a pcm_s16le");
    TFFFile file;
    file.Open(media, 1, 1, true);
    EXPECT_EQ(file.GetStats().decoded_frames, 0);  // nothing before a picture is asked for
    file.GetFrameAt(0);
    file.GetFrameAt(1);
    file.GetFrameAt(2);
    EXPECT_EQ(file.GetStats().decoded_frames, 3);
    file.GetFrameAt(2);
    file.GetFrame();  // frame 3
    EXPECT_EQ(file.GetStats().decoded_frames, 4);
    EXPECT_EQ(file.GetStats().seeks, 0);
    // A far jump seeks once and decodes less than the way there.
    file.GetFrameAt(45);
    EXPECT_EQ(file.GetStats().seeks, 1);
    EXPECT_LT(file.GetStats().decoded_frames, 4 + 41);
}

TEST(FFFileDecoded, ThePictureAsDecodedAndTheSamePixelsWhenAskedAfterwards) {
    const std::string media = testmedia::Make("mkv_pcm", "mkv", kTwoSeconds + "-c:v libvpx -g 10 -c:a pcm_s16le");
    TFFFile step, decoded_first;
    step.Open(media, 1, 1, true);
    decoded_first.Open(media, 1, 1, true);
    // In order, a short jump, a jump back (a seek) and the same index again.
    for (const int index : {0, 1, 2, 5, 30, 10, 10}) {
        const uint8_t* pixels = step.GetFrameAt(index);
        const std::vector<uint8_t> expected(pixels, pixels + kFrameBytes);
        const std::shared_ptr<const TDecodedPicture> decoded = decoded_first.GetDecodedAt(index);
        ASSERT_TRUE(decoded) << "frame " << index;
        EXPECT_EQ(decoded->Frame->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(decoded->Frame->width, kW);
        EXPECT_EQ(decoded->Frame->height, kH);
        EXPECT_EQ(decoded_first.GetVideoPosition(), index + 1);
        EXPECT_EQ(decoded_first.GetDecodedPicture(), decoded);
        const int64_t work = decoded_first.GetStats().decoded_frames;
        const uint8_t* later = decoded_first.GetFrameAt(index);
        EXPECT_EQ(decoded_first.GetStats().decoded_frames, work) << "frame " << index << " decoded again";
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), later)) << "frame " << index;
    }
}

// The conversion library writes rows in runs of 8 pixels: a picture of another width, in
// rows exactly its size, must still have nothing written past them, and the same pixels as
// the library gives in rows with room to spare.
TEST(FFFileDecoded, APictureOfAnyWidthIsWrittenInsideItsRows) {
    struct Case {
        AVPixelFormat format;
        int width, height;  // of the picture decoded; it is converted to 26 x 7
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, 26, 7}, {AV_PIX_FMT_YUV420P, 64, 48}, {AV_PIX_FMT_NV12, 26, 7},
        {AV_PIX_FMT_GRAY8, 13, 7},   {AV_PIX_FMT_RGB24, 26, 7},
    };
    constexpr int kWidth = 26, kHeight = 7;
    constexpr size_t kBytes = size_t(kWidth) * kHeight * 4, kGuard = 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.format)) + " " + std::to_string(c.width));
        AVFrame* frame = av_frame_alloc();
        frame->format = c.format;
        frame->width = c.width;
        frame->height = c.height;
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
        std::mt19937 random(3);
        for (int plane = 0; plane < 4 && frame->buf[plane]; ++plane)
            for (size_t i = 0; i < frame->buf[plane]->size; ++i) frame->buf[plane]->data[i] = uint8_t(random());
        // What the library makes in rows with room: the reference.
        SwsContext* scaler = sws_getContext(c.width, c.height, c.format, kWidth, kHeight, AV_PIX_FMT_BGRA,
                                            SWS_BICUBIC, nullptr, nullptr, nullptr);
        ASSERT_TRUE(scaler);
        std::vector<uint8_t> roomy(size_t(kWidth + 16) * 4 * kHeight);
        uint8_t* roomy_rows[4] = {roomy.data(), nullptr, nullptr, nullptr};
        int roomy_stride[4] = {(kWidth + 16) * 4, 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, c.height, roomy_rows, roomy_stride);
        for (const bool upwards : {false, true}) {
            std::vector<uint8_t> bytes(kGuard + kBytes + kGuard, 0xA5);
            uint8_t* pixels = bytes.data() + kGuard;
            const std::ptrdiff_t stride = upwards ? -kWidth * 4 : kWidth * 4;
            uint8_t* first_row = upwards ? pixels + kBytes - kWidth * 4 : pixels;
            ScaleToRows(scaler, frame, first_row, stride, kWidth, kHeight);
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + kGuard, [](uint8_t b) { return b == 0xA5; }))
                << (upwards ? "upwards" : "downwards");
            EXPECT_TRUE(std::all_of(bytes.end() - kGuard, bytes.end(), [](uint8_t b) { return b == 0xA5; }))
                << (upwards ? "upwards" : "downwards");
            for (int y = 0; y < kHeight; ++y)
                EXPECT_EQ(std::memcmp(first_row + y * stride, roomy.data() + size_t(y) * roomy_stride[0], kWidth * 4), 0)
                    << "row " << y << (upwards ? " upwards" : " downwards");
        }
        sws_freeContext(scaler);
        av_frame_free(&frame);
    }
}

// 50 interlaced MPEG-2 frames, top field first, with B-frames.
std::string InterlacedMedia() {
    // B-frames are stored out of display order, so the decoder has to reorder them before a frame
    // number means anything.
    return testmedia::Make(
        "interlaced", "ts",
        "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v mpeg2video -flags +ilme+ildct -top 1 -g 12 -bf 2");
}

// The mode send_frame gives one picture per input frame, so the numbering stays that of the plain
// frames; the other mode would double the count.
std::vector<uint8_t> YadifFrames(const std::string& media) {
    return Frames("interlaced-yadif", media, "yadif=mode=send_frame:parity=auto:deint=interlaced");
}

// Reads all parameters, changes one and writes them back, so the other settings survive. It works
// with the file open or closed.
void SetDeinterlace(TAVFile& file, bool on) {
    TAVFile::TParameters parameters = file.GetParameters();
    parameters.Deinterlace = on;
    file.SetParameters(parameters);
}

TEST(FFFileDeinterlace, MatchesYadifInOrderAndAfterJumps) {
    const std::string media = InterlacedMedia();
    const std::vector<uint8_t> ref = YadifFrames(media);
    const std::vector<uint8_t> plain = Frames("interlaced", media);
    ASSERT_EQ(ref.size(), 50 * kFrameBytes);
    // Guards the test itself: if the filter left the pictures alone, the comparisons below would
    // pass without any deinterlacing.
    ASSERT_FALSE(SameBgr(ref.data() + 20 * kFrameBytes, plain.data() + 20 * kFrameBytes)) << "yadif changed nothing";

    TFFFile file;
    // Here the setting is made before Open, so frame 0 is filtered from the start.
    TAVFile::TParameters parameters = file.GetParameters();
    parameters.Deinterlace = true;
    file.SetParameters(parameters);
    file.Open(media, 1, 1, true);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(SameBgr(file.GetFrameAt(i), ref.data() + i * kFrameBytes)) << "frame " << i;
    // A fixed seed repeats the same jumps in each run. Yadif also looks at the previous and the
    // next frame, so a match after a jump shows that the neighbours were decoded as well.
    std::mt19937 rng(5);
    for (int n = 0; n < 20; ++n) {
        const int i = int(rng() % 50);
        ASSERT_TRUE(SameBgr(file.GetFrameAt(i), ref.data() + i * kFrameBytes)) << "jump to " << i;
    }
}

// The buffered sources switch deinterlacing on only after the file is open; switching either
// way must change the very next picture and keep every later one exact.
TEST(FFFileDeinterlace, SwitchingWhileOpenTakesEffectOnTheNextPicture) {
    const std::string media = InterlacedMedia();
    const std::vector<uint8_t> ref = YadifFrames(media);
    const std::vector<uint8_t> plain = Frames("interlaced", media);
    ASSERT_EQ(ref.size(), 50 * kFrameBytes);
    ASSERT_EQ(plain.size(), 50 * kFrameBytes);
    auto yadif = [&](int i) { return ref.data() + i * kFrameBytes; };
    auto raw = [&](int i) { return plain.data() + i * kFrameBytes; };
    // Frame 0 is the one in the buffer when the filter is switched on, so it has to differ between
    // the two references.
    ASSERT_FALSE(SameBgr(yadif(0), raw(0))) << "frame 0 would not show the switch";

    // Switched on straight after Open, with frame 0 already decoded without the filter.
    {
        TFFFile file;
        file.Open(media, 1, 1, true);
        ASSERT_TRUE(SameBgr(file.GetFrameAt(0), raw(0)));
        // The plain frame 0 is in the buffer and was already handed out. The loop asks for it
        // again and must get the filtered one, so the buffered picture may not be reused.
        SetDeinterlace(file, true);
        for (int i = 0; i < 50; ++i) ASSERT_TRUE(SameBgr(file.GetFrameAt(i), yadif(i))) << "frame " << i;
        std::mt19937 rng(9);
        for (int n = 0; n < 12; ++n) {
            const int i = int(rng() % 50);
            ASSERT_TRUE(SameBgr(file.GetFrameAt(i), yadif(i))) << "jump to " << i;
        }
    }

    // Switched back and forth in the middle; the frame in the buffer is decoded again, the
    // following ones come in order, through GetFrame as well.
    {
        TFFFile file;
        file.Open(media, 1, 1, true);
        for (int i = 0; i <= 17; ++i) ASSERT_TRUE(SameBgr(file.GetFrameAt(i), raw(i))) << "frame " << i;
        SetDeinterlace(file, true);
        // The same number gives a different picture after the switch.
        ASSERT_TRUE(SameBgr(file.GetFrameAt(17), yadif(17)));
        // Decoding frame 17 again must leave the reading position behind it, so that GetFrame
        // continues with 18.
        for (int i = 18; i < 30; ++i) ASSERT_TRUE(SameBgr(file.GetFrame(), yadif(i))) << "frame " << i;
        SetDeinterlace(file, false);
        for (int i = 30; i < 40; ++i) ASSERT_TRUE(SameBgr(file.GetFrameAt(i), raw(i))) << "frame " << i;
        SetDeinterlace(file, true);
        // Frame 39 was read last. Skipping 40, 41 and 42 makes 43 the next one, filtered although
        // no picture was asked for since the switch.
        file.Skip(3);
        ASSERT_TRUE(SameBgr(file.GetFrame(), yadif(43)));
        ASSERT_TRUE(SameBgr(file.GetFrameAt(5), yadif(5)));
        // The last frame has no successor for the filter to look at.
        ASSERT_TRUE(SameBgr(file.GetFrameAt(49), yadif(49)));
    }

    // Setting what is already set, or another field, neither seeks nor changes a picture.
    {
        TFFFile file;
        file.Open(media, 1, 1, true);
        SetDeinterlace(file, true);
        ASSERT_TRUE(SameBgr(file.GetFrameAt(0), yadif(0)));
        // Counted after the switch and the first picture, as the switch itself may seek.
        const int64_t seeks = file.GetStats().seeks;
        TAVFile::TParameters parameters = file.GetParameters();
        // Another field is changed and the filter set to the value it has; neither may be taken
        // for a switch.
        parameters.VideoBitRate = 1;
        file.SetParameters(parameters);
        SetDeinterlace(file, true);
        for (int i = 1; i < 10; ++i) ASSERT_TRUE(SameBgr(file.GetFrameAt(i), yadif(i))) << "frame " << i;
        EXPECT_EQ(file.GetStats().seeks, seeks);
    }

    // A closed file keeps the setting for its next Open.
    {
        TFFFile file;
        // The setting belongs to the object and not to the open file, so it can be made before the
        // first Open.
        SetDeinterlace(file, true);
        file.Open(media, 1, 1, true);
        file.Close();
        file.Open(media, 1, 1, true);
        EXPECT_TRUE(file.GetParameters().Deinterlace);
        ASSERT_TRUE(SameBgr(file.GetFrameAt(0), yadif(0)));
    }
}

TEST(FFFileAudio, SeekStartsTheSoundAtTheFramesTime) {
    const std::string media = testmedia::Make("mov_pcm", "mov", kTwoSeconds + "-c:v mjpeg -c:a pcm_s16le");
    const std::vector<uint8_t> pcm = testmedia::ReadAll(testmedia::Make("mov_pcm-audio", "pcm", "-i '" + media + "' -map 0:a:0"));
    ASSERT_EQ(pcm.size(), 16000u * 2);
    for (const int frame : {0, 1, 30, 49}) {
        SCOPED_TRACE(frame);
        TFFFile file;
        file.Open(media, 1, 3, true);
        file.Seek(frame);
        // A frame lasts 8000 / 25 = 320 samples, so frame 30 starts at sample 9600. For frame 49
        // only the last 320 samples remain.
        const int start = frame * 8000 / 25;
        EXPECT_EQ(file.GetAudioPosition(), start);
        EXPECT_EQ(file.GetVideoPosition(), frame);
        std::vector<uint8_t> got;
        try {
            for (;;) {
                int size = 0;
                const uint8_t* data = file.GetAudio(size);
                got.insert(got.end(), data, data + size);
            }
        } catch (const TAVFile::AVFileErrorGetAudio&) {
        }
        ASSERT_EQ(got.size(), pcm.size() - size_t(start) * 2);
        // The offset is doubled because the reference is in bytes. Equal bytes show that the sound
        // starts on the exact sample and not on the border of a packet.
        EXPECT_EQ(std::memcmp(got.data(), pcm.data() + start * 2, got.size()), 0);
    }
    // Positions in sample frames go to the frame at that time.
    TFFFile file;
    file.Open(media, 1, 3, true);
    // Sample 4000 is half a second, or 12.5 frames, which is cut to frame 12. The sound then goes
    // back to the start of that frame, 12 * 320 = 3840, so the position read afterwards is not the
    // one set.
    file.SetAudioPosition(4000);
    EXPECT_EQ(file.GetVideoPosition(), 12);
    EXPECT_EQ(file.GetAudioPosition(), 12 * 8000 / 25);
}

TEST(FFFileAudio, SoundReadAloneKeepsNoPicturesAndAPictureAfterwardsIsStillRight) {
    // 750 pictures, more than the backend keeps while only the sound is read.
    const std::string media = testmedia::Make(
        "mkv_long", "mkv",
        "-f lavfi -i testsrc2=size=160x120:rate=25:duration=30 -f lavfi -i sine=sample_rate=8000:duration=30 "
        "-c:v libvpx -g 50 -b:v 100k -c:a pcm_s16le");
    const std::vector<uint8_t> frames = Frames("mkv_long", media);
    ASSERT_EQ(frames.size(), kFrameBytes * 750);
    TFFFile file;
    file.Open(media, 1, 3, true);
    int64_t samples = 0;
    try {
        for (;;) {
            int size = 0;
            file.GetAudio(size);
            samples += size / 2;
        }
    } catch (const TAVFile::AVFileErrorGetAudio&) {
    }
    EXPECT_EQ(samples, 30 * 8000);
    EXPECT_GT(file.GetStats().dropped_video_packets, 0);
    for (const int frame : {1, 400, 749}) {
        SCOPED_TRACE(frame);
        EXPECT_TRUE(SameBgr(file.GetFrameAt(frame), frames.data() + kFrameBytes * frame));
    }
    // Pictures and sound read together keep every packet.
    TFFFile both;
    both.Open(media, 1, 3, true);
    for (int frame = 0; frame < 750; ++frame) {
        both.GetFrameAt(frame);
        int size = 0;
        while (both.GetAudioPosition() < (frame + 1) * 8000 / 25) both.GetAudio(size);
    }
    EXPECT_EQ(both.GetStats().dropped_video_packets, 0);
}

TEST(FFFileAudio, DelayIsTheAudioStartAfterTheVideoStart) {
    // The offset applies to the input that follows it, so only the sound is late: it starts at 0.5
    // s and ends with the video at 2 s.
    const std::string media = testmedia::Make(
        "late_audio", "mov",
        "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -itsoffset 0.5 -f lavfi -i "
        "sine=sample_rate=8000:duration=1.5 -c:v mjpeg -c:a pcm_s16le");
    TFFFile file;
    file.Open(media, 1, 3, true);
    // The delay is in milliseconds.
    EXPECT_EQ(file.GetAudioDelay(), 500);
    file.Close();
    file.Open(media, 1, 1, true);
    EXPECT_EQ(file.GetAudioDelay(), 0);  // one stream only
}

TEST(FFFileIdentity, NamesItself) {
    TFFFile file;
    EXPECT_EQ(file.GetKind(), 1);
    EXPECT_EQ(file.GetCapabilities(), TAVFile::CapGetFrameAt);
    EXPECT_EQ(file.GetDescription(), "FFmpeg file input and output");
    // The upper-case entry checks that letter case is ignored.
    for (const char* ext : {"avi", "MPG", "mpeg", "wav", "mp3"}) EXPECT_TRUE(file.HasExtension(ext)) << ext;
    // The list of extensions does not limit Open: the Matroska files above are read without being
    // on it.
    EXPECT_FALSE(file.HasExtension("mkv"));
}

// Every way an open can fail, with the error class and text the callers tell apart.
TEST(FFFileErrors, OpenFailuresCloseAndSayWhy) {
    const std::string dir = testmedia::Dir();
    const std::string garbage = dir + "/garbage.mp4";
    std::string noise;
    std::mt19937 rng(1);
    // The seed is fixed, so the file has the same random bytes in each run.
    for (int i = 0; i < 4096; ++i) noise += char(rng());
    testmedia::WriteAll(garbage, noise.data(), noise.size());
    const std::string empty = dir + "/empty.avi";
    testmedia::WriteAll(empty, "", 0);
    const std::string wav = testmedia::Make("sine", "wav", "-f lavfi -i sine=sample_rate=8000:duration=1");
    // One file has only sound and the other only video, so each lacks a stream that some of the
    // cases ask for.
    const std::string silent = testmedia::Make("silent", "avi", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -c:v mjpeg");

    enum TKind { OpenVideo, OpenAudio, InvalidMode };
    struct TFailure {
        std::string path;
        int mode, streams;
        TKind kind;
        const char* text;
    };
    // A file that cannot be opened counts as a video failure even when only sound was asked for.
    // With both streams asked for, the sound-only file fails on the video and the silent one gets
    // as far as the sound.
    const TFailure failures[] = {
        {dir + "/missing.mp4", 1, 1, OpenVideo, "Could not open file!"},
        {dir + "/missing.mp4", 1, 2, OpenVideo, "Could not open file!"},
        {garbage, 1, 3, OpenVideo, "Could not open file!"},
        {empty, 1, 1, OpenVideo, "Could not open file!"},
        {wav, 1, 1, OpenVideo, "Could not find video stream!"},
        {wav, 1, 3, OpenVideo, "Could not find video stream!"},
        {silent, 1, 3, OpenAudio, "Could not find audio stream!"},
        {silent, 2, 1, InvalidMode, "Invalid open mode!"},
    };
    for (const TFailure& f : failures) {
        SCOPED_TRACE(f.path + " streams " + std::to_string(f.streams));
        // A new object for each case, so the zero mode and streams checked below come from the
        // failed Open and not from an earlier one.
        TFFFile file;
        try {
            file.Open(f.path, f.mode, f.streams, true);
            ADD_FAILURE() << "opened";
        } catch (const TAVFile::AVFileErrorOpen& e) {
            EXPECT_EQ(e.Message(), f.text);
            // The base class is caught and each subclass tested in both directions: the expected
            // one must match and the other two must not.
            EXPECT_EQ(f.kind == OpenVideo, dynamic_cast<const TAVFile::AVFileErrorOpenVideo*>(&e) != nullptr);
            EXPECT_EQ(f.kind == OpenAudio, dynamic_cast<const TAVFile::AVFileErrorOpenAudio*>(&e) != nullptr);
            EXPECT_EQ(f.kind == InvalidMode, dynamic_cast<const TAVFile::AVFileErrorOpenInvalidMode*>(&e) != nullptr);
        }
        // The exception leaves the object closed, not half open.
        EXPECT_EQ(file.GetMode(), 0);
        EXPECT_EQ(file.GetStreams(), 0);
        // Without raise nothing is thrown and the streams that work are open.
        EXPECT_NO_THROW(file.Open(f.path, f.mode, f.streams, false));
    }

    TFFFile file;
    file.Open(silent, 1, 3, false);
    // Of the two streams asked for only the one present is reported: 1 for video, and 2 for the
    // sound-only file next.
    EXPECT_EQ(file.GetStreams(), 1);
    file.Open(wav, 1, 3, false);
    EXPECT_EQ(file.GetStreams(), 2);
    file.Open(garbage, 1, 3, false);
    // The sound file was still open at this call. A failed Open has to let go of it rather than
    // keep the old state.
    EXPECT_EQ(file.GetMode(), 0);
}

TEST(FFFileErrors, CallsThatDoNotFitTheOpenFile) {
    const std::string wav = testmedia::Make("sine", "wav", "-f lavfi -i sine=sample_rate=8000:duration=1");
    TFFFile file;
    EXPECT_THROW(file.GetFrameAt(0), TAVFile::AVFileErrorOpenInvalidMode);  // not open for reading
    EXPECT_THROW(file.Seek(0), TAVFile::AVFileErrorNotOpened);
    file.Open(wav, 1, 2, true);
    EXPECT_EQ(file.GetAudioLength(), 8000);
    // The file is open for reading now, so the error is about the missing video and not the mode.
    EXPECT_THROW(file.GetFrameAt(0), TAVFile::AVFileErrorVideoNotOpened);
    EXPECT_THROW(file.Skip(1), TAVFile::AVFileErrorVideoNotOpened);
    // Seeking needs a video stream; the audio stays where it was.
    try {
        file.Seek(0);
        ADD_FAILURE() << "seeked";
    } catch (const TAVFile::AVFileErrorRead& e) {
        EXPECT_EQ(e.Message(), "Could not seek!");
    }
    // A sound position is reached through the frame at that time, so without video it cannot be
    // set either.
    EXPECT_THROW(file.SetAudioPosition(100), TAVFile::AVFileErrorRead);
    int size = 0;
    file.GetAudio(size);
    EXPECT_GT(size, 0);
    // The position equals what was just read, halved from bytes to samples, so the failed seeks
    // did not move it from 0.
    EXPECT_EQ(file.GetAudioPosition(), size / 2);
    file.Close();
    // After Close the object refuses reading with the same error class as one never opened.
    EXPECT_THROW(file.GetAudio(size), TAVFile::AVFileErrorOpenInvalidMode);
    file.Close();  // twice is harmless
}

}  // namespace

// A container whose declared duration times its time base overflows 64 bits (a fuzzer's find):
// the length is unknown rather than negative or wrapped.
TEST(FFFileLength, ADurationBeyondAnyCountIsUnknown) {
    TFFFile file;
    try {
        file.Open(MONTAVO_SOURCE_DIR "/fuzz/corpus/ffmpeg/overflowing-duration.mkv", TAVFile::ModeRead, TAVFile::StreamVideo, false);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "this FFmpeg does not open the file: " << e.what();
    }
    EXPECT_GE(file.GetVideoLength(), 0);
}
