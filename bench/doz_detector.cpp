// Milliseconds per call of the position detector at 720x576, against the 40 ms step: the
// board check (rectification and slide comparison) and the localisation (conversion,
// difference, erosion, dilation, CamShift). The rectification alone is timed against
// OpenCV's cv::warpPerspective with bilinear interpolation on the same frame and the same
// homography, on one thread and on OpenCV's default thread count, in the same run.
//
//   build/bench/bench_doz_detector [iterations]

#include <cstdio>
#include <fstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/step_bench.h"
#include "detectors/c_homography.h"
#include "detectors/detectordoz.h"
#include "imaging/img.h"

namespace {

using namespace bench;

// The corners run top left, top right, bottom right, bottom left. main pairs them by position with
// the corners of the 640x480 target, so reordering one list alone would twist the mapping. Keep
// the values whole, since WriteConfig cuts them to int and the file would otherwise describe
// another quadrilateral.
const c_Homography::TCorners kSeen = {cv::Point2f(150, 60), cv::Point2f(590, 95), cv::Point2f(575, 420),
                                      cv::Point2f(140, 470)};

std::string WriteConfig()
{
    const std::string path = std::string(MONTAVO_BINARY_DIR) + "/bench/doz-bench.cfg";
    // The stream does not create folders, so the bench folder must exist already. It is closed
    // when the function returns, so the file is complete before a detector is given its path.
    std::ofstream out(path);
    const char* names[4][2] = {{"PX1", "PY1"}, {"PX2", "PY2"}, {"PX3", "PY3"}, {"PX4", "PY4"}};
    // Corner k gets the names numbered k + 1: the first one gives "PX1 = 150" and "PY1 = 60".
    for (int k = 0; k < 4; ++k)
        out << names[k][0] << " = " << int(kSeen[k].x) << "\n" << names[k][1] << " = " << int(kSeen[k].y) << "\n";
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    const int iterations = Iterations(argc, argv);
    TFramePool pool;
    TDetector::SilenceDiagnostics();

    // Two frames that differ, so that every call finds something to compare.
    TImg frames[2] = {TImg(kW, kH), TImg(kW, kH)};
    for (int i = 0; i < 2; ++i)
        FillPattern(frames[i].Data, frames[i].Stride, 1 + i);
    const std::string config = WriteConfig();

    // Each role gets an object of its own, so neither timing runs on state left behind by the
    // other.
    TDetectorDOZ board(TDetectorDOZ::rolePresentation), person(TDetectorDOZ::roleLocalization);
    for (TDetectorDOZ* d : {&board, &person}) {
        d->Parameters = {{"Config", config}};
        d->Reset();
    }
    int call = 0;
    const double boardUs = FastestMicroseconds(iterations, [&] {
        // The first argument grows by 800 per call and the parity of call alternates the frames,
        // so each call sees a different picture from the one before.
        board.ProcessFrame(800 * call, frames[call % 2]);
        ++call;
    });
    // Starting again from 0 gives the second detector the same sequence, beginning with frame 0,
    // but in steps of 400.
    call = 0;
    const double personUs = FastestMicroseconds(iterations, [&] {
        person.ProcessFrame(400 * call, frames[call % 2]);
        ++call;
    });

    // The rectification alone, ours against OpenCV's.
    c_Homography h;
    h.Compute(kSeen, {cv::Point2f(0, 0), cv::Point2f(640, 0), cv::Point2f(640, 480), cv::Point2f(0, 480)});
    // This Mat is only a header over the pixels of frames[0]. It must not outlive them, and the
    // stride is passed because rows need not be packed.
    const cv::Mat frame(kH, kW, CV_8UC4, frames[0].Data, size_t(frames[0].Stride));
    // The outputs already have their final size and type, so warpPerspective finds them fitting
    // and no allocation falls into its timed calls.
    cv::Mat ours(480, 640, CV_8UC3), theirs4(480, 640, CV_8UC4), frame3, theirs3(480, 640, CV_8UC3);
    // The conversion to three channels stays outside the timing, so the 3-channel peer is not
    // charged for it.
    cv::cvtColor(frame, frame3, cv::COLOR_BGRA2BGR);
    const cv::Mat matrix(h.Matrix());
    const double extractUs = FastestMicroseconds(iterations, [&] { ExtractBoard(frame, h, ours); });
    // The count is read before the loop changes it; the second pass and the restoring call after
    // the loop both need it.
    const int threads = cv::getNumThreads();
    double warp4Us[2], warp3Us[2];
    for (int k = 0; k < 2; ++k) {
        cv::setNumThreads(k == 0 ? 1 : threads);
        warp4Us[k] = FastestMicroseconds(iterations, [&] {
            // Without WARP_INVERSE_MAP OpenCV takes the matrix as source to target, the direction
            // h was computed in, and inverts it itself.
            cv::warpPerspective(frame, theirs4, matrix, theirs4.size(), cv::INTER_LINEAR);
        });
        warp3Us[k] = FastestMicroseconds(iterations, [&] {
            cv::warpPerspective(frame3, theirs3, matrix, theirs3.size(), cv::INTER_LINEAR);
        });
    }
    cv::setNumThreads(threads);

    std::printf("position detector at %dx%d, fastest of %d calls, against the 40 ms step\n", kW, kH, iterations);
    // Microseconds over 400 are percent of the 40 ms step: 2000 us print as 2.000 ms and 5.0 %.
    std::printf("  board check (rectify 640x480 + compare)  %8.3f ms  %5.1f %% of the step\n", boardUs / 1000,
                boardUs / 400);
    std::printf("  localisation                             %8.3f ms  %5.1f %% of the step\n", personUs / 1000,
                personUs / 400);
    std::printf("rectification of the board to 640x480 from the 720x576 frame\n");
    // The one ExtractBoard time is divided by each of the four peer times below; a ratio under 1
    // means ExtractBoard was faster.
    std::printf("  ExtractBoard (fixed point, 4 -> 3 channels, 1 thread)        %8.3f ms\n", extractUs / 1000);
    std::printf("  cv::warpPerspective bilinear, 4 -> 4 channels, 1 thread       %8.3f ms  ratio %.2f\n",
                warp4Us[0] / 1000, extractUs / warp4Us[0]);
    std::printf("  cv::warpPerspective bilinear, 3 -> 3 channels, 1 thread       %8.3f ms  ratio %.2f\n",
                warp3Us[0] / 1000, extractUs / warp3Us[0]);
    std::printf("  cv::warpPerspective bilinear, 4 -> 4 channels, %2d threads     %8.3f ms  ratio %.2f\n", threads,
                warp4Us[1] / 1000, extractUs / warp4Us[1]);
    std::printf("  cv::warpPerspective bilinear, 3 -> 3 channels, %2d threads     %8.3f ms  ratio %.2f\n", threads,
                warp3Us[1] / 1000, extractUs / warp3Us[1]);
    return 0;
}
