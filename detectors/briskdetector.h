#pragma once
// TBriskDetector: watches one camera for a change of the presented slide (the small grey
// picture differs much from the previous one) and for faces (a Haar cascade), and shows the
// frame with the faces framed in blue in the debug window "result" + camera number
// (platform/debugpictures.h).
//
// Events: "Start Speaking" (Person A) and "Prezentation Board" (a fixed 320 x 240 board) at
// time 0 on every Reset; "Prezentation Exchange" at a large change that follows more than a
// second without one, and when a face comes back after more than a second without faces.
//
// The cascade "haarcascade_frontalface_alt.xml" is looked for beside the program, then in
// OpenCV's data folder. Without it the detector says so on the detectors' console and finds
// no faces. The working pictures are made at the first frame; a frame of another size makes
// them again (and is compared with nothing).
//
// The small picture is half the frame, but never larger than the working size (360 x 288,
// half a 720 x 576 camera, by default) with the frame's proportions kept: the cost of a frame
// does not grow with the camera's pixels.

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "detectors/complexdetector.h"
#include "detectors/detector.h"

class TBriskDetector : public TDetector {
public:
    // cascade_path: empty looks for the cascade as above.
    explicit TBriskDetector(std::int32_t camera, const std::string& cascade_path = {});
    ~TBriskDetector() override;

    void Reset() override;
    void ProcessFrame(std::int32_t time_ms, const TImg& image) override;

    // The cascade file used (beside the program when found nowhere).
    const std::string& GetCascadePath() const { return CascadePath; }
    bool HasCascade() const { return CascadeLoaded; }
    // The largest small picture; taken at the next frame.
    void SetWorkingSize(int width, int height);
    // The small picture's size for a frame of width x height.
    cv::Size SmallSize(int width, int height) const;
    // "result" + camera number.
    const std::string& GetWindowName() const { return WindowName; }
    // Where the cascade is found: beside the program, then OpenCV's data folder; the first
    // of those when neither has it.
    static std::string FindCascade();

private:
    std::string CascadePath;
    cv::CascadeClassifier Cascade;
    bool CascadeLoaded = false;
    cv::Mat Small;        // this frame in grey at the small size
    cv::Mat Previous;     // the previous frame's Small
    cv::Mat SmallColour;  // this frame at the small size, before it is made grey
    cv::Mat Difference;  // per-pixel change
    cv::Size FrameSize;  // of the frame the working pictures were made for
    bool HavePrevious = false;
    std::int32_t LastChange = 0;  // ms of the newest frame with a large change
    std::int32_t LastFace = 0;    // ms of the newest frame with a face
    bool FaceAbsent = true;       // no face since the last face-return event
    int ChangeThreshold = 40;
    double ChangeRatio = 0.05;
    double Scale = 0.5;
    int WorkingWidth = 360;
    int WorkingHeight = 288;
    std::int32_t Camera = 0;
    std::string WindowName;
};

// The online detectors: a TBriskDetector for each of the cameras 1, 2, 3 and 4.
class TBriskDetectorDemo : public TComplexDetector {
public:
    TBriskDetectorDemo();
};
