// Milliseconds to straighten a board seen at an angle into a 720x576 picture from a 1280x720
// camera frame: the perspective effect at "Standard" and "High" (and its edge walk), the
// position detector's ExtractBoard, and OpenCV's cv::warpPerspective with bilinear
// interpolation on one thread, on the same frame with the same map, in the same run.
//
//   build/bench/bench_perspective [iterations]

#include <cstdio>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/step_bench.h"
#include "detectors/c_homography.h"
#include "imaging/effectperspective.h"
#include "imaging/img.h"

namespace {

using namespace bench;

// Also the divisors that turn the corners of kSeen into fractions of the frame.
constexpr int kFrameW = 1280, kFrameH = 720;
// Top edge 720 long and left edge 576 tall, so the straightened board is 720x576.
const c_Homography::TCorners kSeen = {cv::Point2f(200, 60), cv::Point2f(920, 100), cv::Point2f(900, 560),
                                      cv::Point2f(210, 636)};

// Stands in for the sources that Apply asks for: the effect gets its picture directly, so there is
// no image, no wave and a count of zero.
class TNoSources : public TEffectSources {
public:
    TImg* GetSourceImage(int32_t, int32_t) override { return nullptr; }
    TWave* GetSourceWave(int32_t) override { return nullptr; }
    int32_t SourceCount() override { return 0; }
};

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = Iterations(argc, argv);
    TFramePool pool;
    // The same picture with four and with three channels, so that each routine is set against a
    // warp writing as many channels as it does.
    cv::Mat frame(kFrameH, kFrameW, CV_8UC4), frame3;
    // The values change from pixel to pixel and wrap at 256: at x = 100 the first channel is 300 -
    // 256 = 44.
    for (int y = 0; y < kFrameH; ++y)
        for (int x = 0; x < kFrameW; ++x)
            frame.at<cv::Vec4b>(y, x) = cv::Vec4b(uint8_t(x * 3), uint8_t(y + x / 7), uint8_t(x ^ y), 0);
    cv::cvtColor(frame, frame3, cv::COLOR_BGRA2BGR);

    TParameters list;
    const char* names[4][2] = {{"X1", "Y1"}, {"X2", "Y2"}, {"X3", "Y3"}, {"X4", "Y4"}};
    for (int k = 0; k < 4; ++k) {
        // Corners are passed as fractions of the frame: X1 is 200 / 1280 = 0.156250.
        list.push_back({names[k][0], std::to_string(kSeen[k].x / kFrameW)});
        list.push_back({names[k][1], std::to_string(kSeen[k].y / kFrameH)});
    }
    TEffectPerspective effect, walk;
    effect.SetVideoParameters(list, "");
    // Added only after effect has received its list, so walk alone gets the edge walk.
    list.push_back({"EdgeWalk", "1"});
    walk.SetVideoParameters(list, "");
    TNoSources sources;
    int size[2] = {0, 0};
    auto time_effect = [&](TEffectPerspective& e, int quality) {
        // The quality is set outside the timed part and stays in force after the call, which is
        // why it is put back to 0 below.
        SetResampleQuality(quality);
        return FastestMicroseconds(iterations, [&] {
            // Made anew in every iteration, because Apply leaves the straightened board in it with
            // that board's size.
            TImg picture;
            picture.Assign(kFrameW, kFrameH, int(frame.step[0]), frame.data, false);
            e.Apply(sources, picture, true, kFrameW, kFrameH);
            size[0] = picture.Width;
            size[1] = picture.Height;
        });
    };
    const double standardUs = time_effect(effect, 0);
    const double highUs = time_effect(effect, 1);
    const double walkUs = time_effect(walk, 1);
    SetResampleQuality(0);
    // The ratios mean something only if the effect fills as many pixels as the warps do.
    if (size[0] != 720 || size[1] != 576) {
        std::fprintf(stderr, "the straightened board is %dx%d, not 720x576\n", size[0], size[1]);
        return 1;
    }

    c_Homography h;
    // Both lists run top left, top right, bottom right, bottom left; a different order in one of
    // them would twist the board.
    h.Compute(kSeen, {cv::Point2f(0, 0), cv::Point2f(720, 0), cv::Point2f(720, 576), cv::Point2f(0, 576)});
    // Allocated at their final size and type, so warpPerspective reuses them and no allocation is
    // timed.
    cv::Mat board(576, 720, CV_8UC3), theirs4(576, 720, CV_8UC4), theirs3(576, 720, CV_8UC3);
    const double extractUs = FastestMicroseconds(iterations, [&] { ExtractBoard(frame, h, board); });
    // Kept so that OpenCV's thread count can be restored after the two warps.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    // The map from frame to board. Without WARP_INVERSE_MAP, warpPerspective inverts it itself to
    // find the source of each board pixel.
    const cv::Mat matrix(h.Matrix());
    const double warp4Us = FastestMicroseconds(iterations, [&] {
        cv::warpPerspective(frame, theirs4, matrix, theirs4.size(), cv::INTER_LINEAR);
    });
    const double warp3Us = FastestMicroseconds(iterations, [&] {
        cv::warpPerspective(frame3, theirs3, matrix, theirs3.size(), cv::INTER_LINEAR);
    });
    cv::setNumThreads(threads);

    std::printf("straightening a board to 720x576 from a %dx%d frame, fastest of %d, 1 thread\n", kFrameW,
                kFrameH, iterations);
    std::printf("  cv::warpPerspective bilinear, 4 -> 4 channels           %7.3f ms\n", warp4Us / 1000);
    std::printf("  cv::warpPerspective bilinear, 3 -> 3 channels           %7.3f ms\n", warp3Us / 1000);
    // A ratio above 1 is slower than OpenCV.
    std::printf("  Perspective at Standard (nearest)                       %7.3f ms  ratio %.2f to 4 -> 4\n",
                standardUs / 1000, standardUs / warp4Us);
    std::printf("  Perspective at High (bilinear)                          %7.3f ms  ratio %.2f to 4 -> 4\n",
                highUs / 1000, highUs / warp4Us);
    std::printf("  Perspective at High, EdgeWalk=1                         %7.3f ms  ratio %.2f to 4 -> 4\n",
                walkUs / 1000, walkUs / warp4Us);
    // Set against the three-channel warp, since its output has three channels.
    std::printf("  ExtractBoard (bilinear, 4 -> 3 channels)                %7.3f ms  ratio %.2f to 3 -> 3\n",
                extractUs / 1000, extractUs / warp3Us);
    return 0;
}
