/*
 * Watches a camera for slide changes and for faces that appear, and reports both as the same
 * event. ProcessFrame shrinks each frame to a small grey picture, compares it with the one before
 * and searches it for faces, using the cascade file loaded in the constructor. The previous
 * picture and the times of the last change and last face carry over between calls, so frames
 * should come in time order, with Reset setting the starting state. The demo class at the end puts
 * one such detector on each of cameras 1 to 4.
 */
#include "detectors/briskdetector.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "imaging/img.h"
#include "platform/debugpictures.h"

namespace {

constexpr const char* CascadeName = "haarcascade_frontalface_alt.xml";
constexpr const char* DataFolder = "/usr/share/opencv4/haarcascades/";
// A change or a face counts as new after this long without one.
constexpr std::int32_t Quiet_ms = 1000;

// Follows the link Linux keeps to the running program. The result ends in a slash so that a file
// name can be appended directly; on failure it is empty, which makes the cascade's path relative
// to the current folder.
std::string ProgramFolder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    std::string folder = program.parent_path().string();
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// Nearest, halves to even (the current rounding mode's default).
int Half(int size, double scale)
{
    return static_cast<int>(std::nearbyint(size * scale));
}

}  // namespace

// Prefers a cascade beside the program to the system's OpenCV data. When neither exists it still
// returns the first path, which the constructor then names in its message.
std::string TBriskDetector::FindCascade()
{
    const std::string beside = ProgramFolder() + CascadeName;
    std::error_code error;
    if (std::filesystem::is_regular_file(beside, error))
        return beside;
    const std::string data = std::string(DataFolder) + CascadeName;
    if (std::filesystem::is_regular_file(data, error))
        return data;
    return beside;
}

TBriskDetector::TBriskDetector(std::int32_t camera, const std::string& cascade_path)
    : CascadePath(cascade_path.empty() ? FindCascade() : cascade_path),
      Camera(camera),
      WindowName("result" + std::to_string(camera))
{
    std::error_code error;
    // OpenCV logs its own complaint about a file it cannot open; the Part's line is enough.
    if (std::filesystem::is_regular_file(CascadePath, error)) {
        try {
            // A failed load is not fatal: CascadeLoaded stays false, the face search is skipped
            // and changes of the picture are still detected.
            CascadeLoaded = Cascade.load(CascadePath);
        } catch (const cv::Exception&) {
            CascadeLoaded = false;
        }
    }
    if (!CascadeLoaded)
        Diagnostic("Unable to open face cascade: " + CascadePath);
    platform::OpenDebugWindow(WindowName);
}

TBriskDetector::~TBriskDetector()
{
    platform::CloseDebugWindow(WindowName);
}

void TBriskDetector::Reset()
{
    TDetector::Reset();
    // These events at time 0 give a starting speaker and a 320 by 240 board before any frame has
    // been seen.
    AddEvent(0, "Start Speaking", {{"Person", "A"}});
    AddEvent(0, "Prezentation Board",
             {{"X1", "0"}, {"Y1", "0"}, {"X2", "320"}, {"Y2", "0"},
              {"X3", "320"}, {"Y3", "240"}, {"X4", "0"}, {"Y4", "240"}});
    LastChange = 0;
    LastFace = 0;
    FaceAbsent = true;
}

void TBriskDetector::SetWorkingSize(int width, int height)
{
    // At least 1, so that the scale in SmallSize cannot become zero or negative.
    WorkingWidth = std::max(1, width);
    WorkingHeight = std::max(1, height);
}

cv::Size TBriskDetector::SmallSize(int width, int height) const
{
    // One scale for both sides keeps the proportions, and the smallest of the three limits wins. A
    // 640 by 480 frame with a working size of 320 by 240 allows at most 0.5, giving 320 by 240
    // unless Scale is lower.
    const double scale = std::min({Scale, double(WorkingWidth) / width, double(WorkingHeight) / height});
    return {std::max(1, Half(width, scale)), std::max(1, Half(height, scale))};
}

void TBriskDetector::ProcessFrame(std::int32_t time_ms, const TImg& image)
{
    if (image.IsEmpty() || image.Width <= 0 || image.Height <= 0)
        return;
    const int width = image.Width, height = image.Height;
    // The source's pixels, wrapped; the annotations go on a copy, made only when somebody
    // looks at the debug window.
    const cv::Mat frame(height, width, CV_8UC4, image.Data, std::size_t(image.Stride));
    const bool shown = platform::DebugWindowsWatched();
    cv::Mat work;
    if (shown)
        work = frame.clone();

    const cv::Size small_size = SmallSize(width, height);
    // The frame size is compared too, since two different frame sizes can shrink to the same small
    // size. After either change the old picture is no longer comparable, so HavePrevious is
    // cleared.
    if (FrameSize != frame.size() || Small.size() != small_size) {
        FrameSize = frame.size();
        SmallColour.create(small_size, CV_8UC4);
        Small.create(small_size, CV_8UC1);
        Previous.create(small_size, CV_8UC1);
        Difference.create(small_size, CV_8UC1);
        HavePrevious = false;
    }
    // Nearest sampling picks the same pixels before the conversion to grey as after it; so
    // only the small picture's pixels are converted.
    cv::resize(frame, SmallColour, small_size, 0, 0, cv::INTER_NEAREST);
    cv::cvtColor(SmallColour, Small, cv::COLOR_BGRA2GRAY);
    // The first frame is compared with itself: no change before anything was seen.
    if (!HavePrevious) {
        Small.copyTo(Previous);
        HavePrevious = true;
    }

    cv::absdiff(Small, Previous, Difference);
    // Pixels that differ by more than ChangeThreshold become 128 and the others 0. Just the
    // non-zero ones are counted, so ratio is the changed share of the picture, from 0 to 1.
    cv::threshold(Difference, Difference, ChangeThreshold, 128, cv::THRESH_BINARY);
    const double ratio = double(cv::countNonZero(Difference)) / double(Small.total());
    if (ratio > ChangeRatio) {
        // The first test lets an early change through: with LastChange still 0, one at 400 ms is
        // reported although less than Quiet_ms has passed.
        if (LastChange < Quiet_ms || time_ms - LastChange > Quiet_ms)
            AddEvent(time_ms, "Prezentation Exchange", {});
        // Moved on by unreported changes as well, so lasting movement counts as one: after a
        // change at 5000 ms, those at 5400 and 6300 raise no event.
        LastChange = time_ms;
    }

    std::vector<cv::Rect> faces;
    // The minimum of 30 by 30 is in pixels of the small picture, so at half scale faces under
    // about 60 pixels in the frame are not found.
    if (CascadeLoaded)
        Cascade.detectMultiScale(Small, faces, 1.25, 2, 0, cv::Size(30, 30));
    if (!faces.empty()) {
        for (const cv::Rect& face : faces) {
            if (!shown)
                break;
            // Maps a face back to the full frame by dividing by the shrink factor: at 0.5, x 100
            // becomes 200. Clamping keeps the rounded corners inside the picture.
            const double sx = double(Small.cols) / width, sy = double(Small.rows) / height;
            const auto corner = [&](int x, int y) {
                return cv::Point(std::clamp(int(std::lround(x / sx)), 0, width - 1),
                                 std::clamp(int(std::lround(y / sy)), 0, height - 1));
            };
            cv::rectangle(work, corner(face.x, face.y),
                          corner(face.x + face.width, face.y + face.height),
                          cv::Scalar(255, 0, 0, 0), 2, cv::LINE_8);
        }
        // Needs both a frame without a face and more than Quiet_ms since the last one, so a face
        // lost for a few frames is not new. Last seen at 5000 ms, it counts again from 6001.
        if (FaceAbsent && time_ms - LastFace > Quiet_ms) {
            AddEvent(time_ms, "Prezentation Exchange", {});
            FaceAbsent = false;
        }
        LastFace = time_ms;
    } else {
        FaceAbsent = true;
    }

    if (shown)
        platform::ShowDebugPicture(WindowName, work.cols, work.rows, int(work.step[0]), work.data);
    // Exchanges the two buffers without copying pixels; the next frame overwrites the older one.
    // It has to follow every use of Small.
    cv::swap(Small, Previous);
}

TBriskDetectorDemo::TBriskDetectorDemo()
{
    for (std::int32_t camera = 1; camera <= 4; ++camera)
        AddDetector(std::make_unique<TBriskDetector>(camera), camera);
}
