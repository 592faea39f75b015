// The face and slide-change detector against the 40 ms step, and the editor's step rate in
// "RT + Detectors" with four cameras.
//
//   bench_detectors [frames]      (default 100)
//
// 1. TBriskDetector::ProcessFrame on 720 x 576 frames (a drawn face that moves over a
//    textured background), OpenCV held to one thread, against the peer: OpenCV's own
//    CascadeClassifier::detectMultiScale with the detector's parameters on the same frames'
//    half-size grey pictures (grey conversion and resizing included), and with its defaults
//    on the full-size grey picture.
// 2. TRTEditor steps per second in "RT + Detectors" (online: the four face detectors), four
//    720 x 576 cameras, pictures composed, built-in rules, detector queue 0 (detectors inside
//    the step) and 5 (on their threads); the same editor without detectors as a reference.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detectors/briskdetector.h"
#include "editor/complexhookup.h"
#include "editor/rteditor.h"
#include "imaging/img.h"
#include "media/sources.h"
#include "step_bench.h"
#include "tests/support/memory_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frame n: a textured background with a face of about 80 x 104 pixels moving left to right.
cv::Mat Scene(int n, int camera)
{
    // The background is made of 16-pixel blocks of grey 60, 85 or 110 plus a fine pattern of 0 to
    // 6, so it stays well below the face's 200. Pixel (32, 16) of camera 0 gets 60 + 512 % 7 = 61.
    cv::Mat grey(bench::kH, bench::kW, CV_8UC1);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            grey.at<uint8_t>(y, x) = uint8_t(60 + ((x / 16 + y / 16 + camera) % 3) * 25 + (x * y) % 7);
    // The face moves 7 pixels a frame. Over the 50 scenes made in main its centre goes from 120 to
    // 463; the modulo would keep it at 599 or less, so the oval stays inside a 720-pixel width.
    const cv::Point c(120 + (n * 7) % 480, 260);
    cv::ellipse(grey, c, cv::Size(40, 52), 0, 0, 360, cv::Scalar(200), cv::FILLED, cv::LINE_AA);
    for (int side : {-1, 1})
        cv::ellipse(grey, cv::Point(c.x + side * 16, c.y - 10), cv::Size(8, 4), 0, 0, 360,
                    cv::Scalar(60), cv::FILLED, cv::LINE_AA);
    cv::ellipse(grey, cv::Point(c.x, c.y + 26), cv::Size(14, 4), 0, 0, 360, cv::Scalar(70),
                cv::FILLED, cv::LINE_AA);
    cv::Mat bgra;
    cv::cvtColor(grey, bgra, cv::COLOR_GRAY2BGRA);
    return bgra;
}

// Takes a copy, so the caller's samples keep their order. For an even count it returns the upper
// of the two middle values, index 50 of 100; the list must not be empty.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Frames of a camera, cycling through the scenes.
class TSceneFile : public TMemoryFile {
public:
    // The scenes are held by reference and shared by the cameras, so the vector has to outlive the
    // file.
    TSceneFile(int camera, const std::vector<cv::Mat>& scenes, int frames)
        : TMemoryFile(bench::kW, bench::kH, 1, 0), Scenes(scenes), Frames(frames), Camera(camera)
    {
    }
    uint8_t* GetFrameAt(int index) override
    {
        if (index < 0 || index >= Frames)
            throw AVFileErrorGetVideo();
        // Each camera runs 5 scenes ahead of the one before, so the four show different pictures
        // in the same step: at index 0, camera 1 shows scene 5 and camera 4 scene 20. With 50
        // scenes, camera 4 is back at scene 0 at index 30.
        const cv::Mat& scene = Scenes[size_t((index + Camera * 5) % int(Scenes.size()))];
        // The caller gets a writable pointer, so it is given a copy and the shared scene stays as
        // drawn. The single copy relies on the scene being one continuous block of 4-byte pixels
        // in the file's size.
        std::memcpy(Frame.data(), scene.data, Frame.size() * 4);
        VideoPosition = index + 1;
        return reinterpret_cast<uint8_t*>(Frame.data());
    }
    int GetVideoLength() override { return Frames; }
    uint8_t* GetAudio(int&) override { throw AVFileErrorGetAudio(); }

private:
    const std::vector<cv::Mat>& Scenes;
    int Frames;
    int Camera;
};

// Builds a new editor for each measurement, so no run inherits the state of another, and returns
// the rate; found receives the number of result lines.
double StepsPerSecond(const std::vector<cv::Mat>& scenes, int frames, bool detectors, int queue,
                      int& found)
{
    std::unique_ptr<TDetectorHookup> hookup;
    if (detectors)
        hookup = std::make_unique<TComplexDetectorHookup>();
    else
        hookup = std::make_unique<TNoDetectors>();
    TRTEditor editor({}, std::move(hookup));
    editor.SetRuleOutput(TPrologBridge::TOutput::Nothing);
    TRTEditor::TResultList results;
    editor.SetResultList(&results);
    for (int camera = 1; camera <= 4; ++camera) {
        auto source = std::make_unique<TExtendedSource>();
        source->Camera = camera;
        source->File = std::make_unique<TSceneFile>(camera, scenes, frames);
        editor.Sources.Add(std::move(source));
    }
    editor.RuleSources = {"Built in 0", std::string(MONTAVO_SOURCE_DIR) + "/rules/default-config.pl"};
    editor.SetOnline(true);
    editor.Initialize(TRTEditor::ModeRTDetectors, 40, 0, queue, true, false, 0, 0);
    // Started after Initialize, so loading the rules and setting up the detectors do not count.
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        editor.Step(false, false);
        editor.PopPicture();
    }
    // Read before the editor is destroyed, which keeps its teardown out of the rate.
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    found = int(results.size());
    return frames / seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::TFramePool pool;
    // An argument that is not a number reads as 0 and is raised to 10, so the medians have
    // samples.
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
    std::vector<cv::Mat> scenes;
    for (int n = 0; n < 50; ++n)
        scenes.push_back(Scene(n, 0));

    // 1. One detector, one core.
    const int threads_before = cv::getNumThreads();
    // Holds for the detector and both peers, so that the times compare work on one core.
    cv::setNumThreads(1);
    std::vector<TImg> images;
    for (const cv::Mat& scene : scenes) {
        TImg image;
        image.Assign(scene.cols, scene.rows, int(scene.step[0]), scene.data, false);
        images.push_back(std::move(image));
    }
    TBriskDetector detector(1);
    detector.Reset();
    std::vector<double> ours, peer, peer_full;
    // Loads the cascade the detector itself finds, so the difference measured is not one of model.
    cv::CascadeClassifier cascade(TBriskDetector::FindCascade());
    int peer_faces = 0, peer_full_faces = 0;
    for (int i = 0; i < frames; ++i) {
        const TImg& image = images[size_t(i) % images.size()];
        auto t0 = Clock::now();
        detector.ProcessFrame(i * 40, image);
        auto t1 = Clock::now();
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

        // Wraps the image's pixels without copying them, and does so before the clock starts.
        const cv::Mat frame(image.Height, image.Width, CV_8UC4, image.Data, size_t(image.Stride));
        t0 = Clock::now();
        cv::Mat grey, small;
        cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
        cv::resize(grey, small, cv::Size(360, 288), 0, 0, cv::INTER_NEAREST);
        std::vector<cv::Rect> faces;
        // The 30-pixel minimum applies to the halved picture, so it stands for 60 pixels in the
        // frame; the drawn face of 80 x 104 is 40 x 52 here and passes.
        cascade.detectMultiScale(small, faces, 1.25, 2, 0, cv::Size(30, 30));
        t1 = Clock::now();
        peer.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // Counts frames with at least one hit, not the hits themselves, so the total can be
        // printed against the number of frames.
        peer_faces += faces.empty() ? 0 : 1;

        t0 = Clock::now();
        cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
        // The default scale step is finer than 1.25 and the picture has four times the pixels, so
        // the cascade has far more windows to test.
        cascade.detectMultiScale(grey, faces);
        t1 = Clock::now();
        peer_full.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        peer_full_faces += faces.empty() ? 0 : 1;
    }
    // A median keeps a few slow frames, such as the first ones, from shifting the figures.
    const double m_ours = Median(ours), m_peer = Median(peer), m_full = Median(peer_full);
    std::printf("TBriskDetector 720x576, one core, %d frames (median ms per frame):\n", frames);
    std::printf("  TBriskDetector::ProcessFrame            %7.2f ms  (%.0f %% of the 40 ms step)\n",
                m_ours, m_ours / 40.0 * 100.0);
    std::printf("  peer: detectMultiScale, same parameters %7.2f ms  (ours / peer %.2f; face in %d of %d)\n",
                m_peer, m_ours / m_peer, peer_faces, frames);
    std::printf("  peer: detectMultiScale, defaults, full  %7.2f ms  (ours / peer %.2f; face in %d of %d)\n",
                m_full, m_ours / m_full, peer_full_faces, frames);
    // Gives OpenCV its threads back, so the first editor runs below use its normal setting.
    cv::setNumThreads(threads_before);

    // 2. The editor with four cameras.
    std::printf("TRTEditor \"RT + Detectors\", 4 cameras 720x576, %d steps of 40 ms (steps per second):\n",
                frames);
    int found = 0;
    const double none = StepsPerSecond(scenes, frames, false, 0, found);
    std::printf("  no detectors (reference)     %7.1f\n", none);
    for (int queue : {0, 5}) {
        const double rate = StepsPerSecond(scenes, frames, true, queue, found);
        // Real time is 25 steps of 40 ms a second, so 50 steps a second print as 2.00.
        std::printf("  face detectors, queue %d      %7.1f  (%.2f x real time; %d result lines)\n",
                    queue, rate, rate / 25.0, found);
    }
    // Repeats both queue settings with OpenCV's own parallelism off, to show how much of the rates
    // above depends on it.
    for (int queue : {0, 5}) {
        cv::setNumThreads(1);
        const double rate = StepsPerSecond(scenes, frames, true, queue, found);
        std::printf("  face detectors, queue %d, OpenCV on one thread per call %7.1f\n", queue, rate);
        cv::setNumThreads(threads_before);
    }
    return 0;
}
