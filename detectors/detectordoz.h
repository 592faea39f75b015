#pragma once
// TDetectorDOZ: the position and presentation detector of the camera that sees both the
// lecturer and the presentation board ("DOZ").
//
// Presentation role: every PresentationStep ms the board area of the frame is rectified into
// a PresWidth x PresHeight picture and compared with the previous one (ExtractPresentation); a
// change is reported as "Prezentation Exchange" and, after time 0, a copy of the new slide
// goes to the slide queue. Localisation role: every LocalizationStep ms what moved outside the
// board since the previous step is found (c_BackGroundDetection) and reported as "Teacher".
// The first frame after construction or Reset runs Setup: the configuration file named by the
// parameter "Config" is read then, and "Prezentation Board" reports its corners.
//
// One thread at a time (the composite detector's rule); the slide queue is the only object
// shared with other threads and locks itself.

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "detectors/c_backgrounddetection.h"
#include "detectors/c_homography.h"
#include "detectors/detector.h"
#include "detectors/extractpresentation.h"
#include "detectors/s_position.h"

class TImg;

// Where new slides go: takes each slide picture (PresWidth x PresHeight) and owns it.
using TSlideSink = std::function<void(std::unique_ptr<TImg> slide)>;

// A sink that pushes onto queue (the program's slide queue, a TImgQueue), which must outlive
// every detector that uses it.
template <class Queue>
TSlideSink SlideSinkOf(Queue& queue)
{
    return [&queue](std::unique_ptr<TImg> slide) { queue.Push(std::move(slide)); };
}

class TDetectorDOZ : public TDetector {
public:
    enum TRole : int { rolePresentation = 1, roleLocalization = 2 };

    // The configuration keys and their defaults.
    struct TSettings {
        int Moving = 50;
        double Difference = 10.0;
        int PresWidth = 640, PresHeight = 480;
        std::array<int, 8> Corners{-1, -1, -1, -1, -1, -1, -1, -1};  // PX1, PY1, ... PX4, PY4
        int LocalizationStep = 400;  // ms
        int PresentationStep = 800;  // ms
    };

    // roles: a set of TRole bits. Not set up until the first frame.
    explicit TDetectorDOZ(int roles);
    ~TDetectorDOZ() override;

    // Forgets the events and the set-up; the localisation role then reports "Start Speaking"
    // of person "A" at time 0.
    void Reset() override;
    // image: W x H, 4 bytes a pixel (blue, green, red, fourth byte). A frame of another size
    // than the one set up is skipped.
    void ProcessFrame(int32_t time_ms, const TImg& image) override;
    // Reads the configuration and makes the pictures for frames of width x height.
    void Setup(int width, int height);

    // New slides are handed to sink (empty: none are kept). Set before the detector runs.
    void SetSlideSink(TSlideSink sink) { SlideSink = std::move(sink); }

    int GetRoles() const { return Roles; }
    bool IsInitialized() const { return Initialized; }
    const TSettings& GetSettings() const { return Settings; }
    float GetScale() const { return Scale; }
    int GetWorkingWidth() const { return WorkingWidth; }
    int GetWorkingHeight() const { return WorkingHeight; }
    // False when the configured corners make no board (the defaults among them): the board is
    // then never checked.
    bool HasBoard() const { return Homography.IsValid(); }
    const cv::Mat& GetBoardPicture() const { return BoardPicture; }
    const cv::Mat& GetWorkingPicture() const { return WorkingPicture; }

    // The settings of the configuration file at path, the defaults for the keys it lacks.
    // Throws ConfigFile::file_not_found when it cannot be opened.
    static TSettings ReadConfiguration(const std::string& path);

    // Where problems of the configuration are told (a board that is none, a step that is no
    // period, a frame of another size), whatever happens to the console lines; null: standard
    // error.
    static void SetNoticeOutput(std::ostream* out);

    // The scale rule: 1 when width / 600 in integers is 1 (600 to 1199 pixels), else
    // width / 600 in single precision.
    static float ScaleFor(int width);

private:
    void ReadSettings();
    void ExtractBoard();
    bool DetectSlideChange();
    s_Position Localize();
    void PushSlide();

    const int Roles;
    bool Initialized = false;
    int Width = 0, Height = 0;
    float Scale = 1.0f;
    int WorkingWidth = 0, WorkingHeight = 0;
    int64_t PixelCount = 0;
    TSettings Settings;
    std::array<cv::Point2f, 4> FrameCorners{}, WorkingCorners{};
    std::string ConfigPath;
    bool ConfigRead = false;
    bool BoardSizeUsable = false;
    bool FrameSizeWarned = false;

    cv::Mat FrameHeader;    // W x H, 4 channels, on the current frame's pixels
    cv::Mat ColourPicture;  // W x H, 3 channels
    cv::Mat WorkingPicture; // working size, 3 channels
    cv::Mat BoardPicture;   // PresWidth x PresHeight, 3 channels
    c_Homography Homography;
    ExtractPresentation SlideComparer;
    c_BackGroundDetection PersonFinder;
    TSlideSink SlideSink;
};
