#pragma once
// TBriskDetector: watches one camera for a change of the presented slide (the half-size grey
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
    // "result" + camera number.
    const std::string& GetWindowName() const { return WindowName; }
    // Where the cascade is found: beside the program, then OpenCV's data folder; the first
    // of those when neither has it.
    static std::string FindCascade();

private:
    std::string CascadePath;
    cv::CascadeClassifier Cascade;
    bool CascadeLoaded = false;
    cv::Mat Small;       // this frame in grey at half size
    cv::Mat Previous;    // the previous frame's Small
    cv::Mat Grey;        // this frame in grey
    cv::Mat Difference;  // per-pixel change
    bool HavePrevious = false;
    std::int32_t LastChange = 0;  // ms of the newest frame with a large change
    std::int32_t LastFace = 0;    // ms of the newest frame with a face
    bool FaceAbsent = true;       // no face since the last face-return event
    int ChangeThreshold = 40;
    double ChangeRatio = 0.05;
    double Scale = 0.5;
    std::int32_t Camera = 0;
    std::string WindowName;
};

// The online detectors: a TBriskDetector for each of the cameras 1, 2, 3 and 4.
class TBriskDetectorDemo : public TComplexDetector {
public:
    TBriskDetectorDemo();
};
