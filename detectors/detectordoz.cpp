/*
 * Turns the frames of one camera into slide-change and moving-person events. ProcessFrame drives
 * everything: the first usable frame runs Setup, which fixes the frame size, reads the
 * configuration and allocates the pictures that later frames reuse. When the frame time is a
 * multiple of a role's period, the board is rectified into BoardPicture and compared, or the frame
 * is shrunk into WorkingPicture and searched. Results leave through AddEvent and SlideSink, while
 * configuration problems go to Notice, whose output stream is shared by all detectors of the
 * process.
 */
#include "detectors/detectordoz.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <mutex>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "detectors/configfile.h"
#include "imaging/img.h"
#include "platform/message.h"

namespace {

// Board pictures smaller than this make empty slide cells; larger ones are no board.
constexpr int kMinBoardSide = 10, kMaxBoardSide = 8192;

// Shortest text that reads back as value, without an exponent and whatever the C locale.
template <class Real>
std::string DecimalText(Real value)
{
    // A double in fixed notation needs at most 309 digits before the point or about 325 after it,
    // so 400 characters always suffice and result.ec need not be looked at.
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return std::string(text, result.ptr);
}

// "%f" of the C locale.
std::string SixDecimals(double value)
{
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

// Guards both the pointer and the writing of a line, so that lines from detectors on different
// threads do not mix and the stream is not swapped in the middle of one. The stream is not owned
// and must live until it is replaced.
std::mutex notice_lock;
std::ostream* notice_out = &std::cerr;

// A problem of the configuration that the user should hear of whatever the console lines do.
void Notice(const std::string& line)
{
    std::lock_guard<std::mutex> lock(notice_lock);
    *notice_out << line << std::endl;
}

// Both tables follow the order of Settings.Corners: x at the even indexes, y at the odd ones.
// Setup relies on this when it pairs 2 * i with 2 * i + 1.
const char* const kCornerKeys[8] = {"PX1", "PY1", "PX2", "PY2", "PX3", "PY3", "PX4", "PY4"};
const char* const kCornerParameters[8] = {"X1", "Y1", "X2", "Y2", "X3", "Y3", "X4", "Y4"};

}  // namespace

TDetectorDOZ::TDetectorDOZ(int roles) : Roles(roles) { Name = "DOZ"; }

void TDetectorDOZ::SetNoticeOutput(std::ostream* out)
{
    std::lock_guard<std::mutex> lock(notice_lock);
    notice_out = out ? out : &std::cerr;
}

TDetectorDOZ::~TDetectorDOZ() = default;

float TDetectorDOZ::ScaleFor(int width)
{
    // A width of 640 gives 1, so the picture is worked on as it is; 1200 gives 2 and a working
    // width of 600; 300 gives 0.5, which enlarges the picture to 600.
    return width / 600 == 1 ? 1.0f : float(width) / 600.0f;
}

void TDetectorDOZ::Reset()
{
    // The base class comes first because it forgets the events, the start event below included if
    // it were added earlier. Clearing Initialized makes the next frame run Setup again, so a new
    // configuration or frame size takes effect.
    TDetector::Reset();
    Initialized = false;
    if (Roles & roleLocalization)
        AddEvent(0, "Start Speaking", {{"Person", "A"}});
}

TDetectorDOZ::TSettings TDetectorDOZ::ReadConfiguration(const std::string& path)
{
    // Each read passes the field's present value as the fallback, so the defaults are written in
    // TSettings alone.
    const ConfigFile config(path);
    TSettings settings;
    settings.Moving = config.ReadInt("Moving", settings.Moving);
    settings.Difference = config.ReadFloat("Difference", settings.Difference);
    settings.PresWidth = config.ReadInt("PresWidth", settings.PresWidth);
    settings.PresHeight = config.ReadInt("PresHeight", settings.PresHeight);
    for (int i = 0; i < 8; ++i)
        settings.Corners[i] = config.ReadInt(kCornerKeys[i], settings.Corners[i]);
    settings.LocalizationStep = config.ReadInt("LocalizationStep", settings.LocalizationStep);
    settings.PresentationStep = config.ReadInt("PresentationStep", settings.PresentationStep);
    return settings;
}

void TDetectorDOZ::ReadSettings()
{
    // Starting from the defaults keeps values of an earlier configuration from surviving a second
    // Setup. ReadConfiguration returns a whole struct, so when it throws, Settings still holds the
    // defaults.
    Settings = TSettings();
    ConfigPath = ReadTextOr(Parameters, "Config", "");
    ConfigRead = false;
    try {
        Settings = ReadConfiguration(ConfigPath);
        ConfigRead = true;
    } catch (const ConfigFile::file_not_found& missing) {
        // This may run on a worker thread, which must not open a window.
        platform::PostMessage("Could not open config file: " + missing.filename);
    }
    // A period must be at least a millisecond (a step of 0 would divide by zero).
    const TSettings defaults;
    if (Settings.LocalizationStep < 1) {
        Notice(ConfigPath + ": LocalizationStep " + std::to_string(Settings.LocalizationStep) +
               " is not a period; " + std::to_string(defaults.LocalizationStep) + " ms is used");
        Settings.LocalizationStep = defaults.LocalizationStep;
    }
    if (Settings.PresentationStep < 1) {
        Notice(ConfigPath + ": PresentationStep " + std::to_string(Settings.PresentationStep) +
               " is not a period; " + std::to_string(defaults.PresentationStep) + " ms is used");
        Settings.PresentationStep = defaults.PresentationStep;
    }
}

void TDetectorDOZ::Setup(int width, int height)
{
    Width = width;
    Height = height;
    Scale = ScaleFor(width);
    // The division truncates: 1200 x 900 at scale 2 works at 600 x 450, while a 1920 x 3 frame at
    // scale 3.2 gets 0 rows and an empty working picture.
    WorkingWidth = int(width / Scale);
    WorkingHeight = int(height / Scale);
    // One factor is widened before the multiplication, so the product cannot overflow an int.
    PixelCount = int64_t(width) * height;
    FrameHeader = cv::Mat();
    ColourPicture = cv::Mat::zeros(height, width, CV_8UC3);
    WorkingPicture = cv::Mat::zeros(WorkingHeight, WorkingWidth, CV_8UC3);

    ReadSettings();

    // Checked before the allocation, so a negative or huge configured size never reaches OpenCV.
    // The lower limit is also what SlideComparer.Setup asserts.
    BoardSizeUsable = Settings.PresWidth >= kMinBoardSide && Settings.PresWidth <= kMaxBoardSide &&
                      Settings.PresHeight >= kMinBoardSide && Settings.PresHeight <= kMaxBoardSide;
    if (BoardSizeUsable)
        BoardPicture = cv::Mat::zeros(Settings.PresHeight, Settings.PresWidth, CV_8UC3);
    else
        BoardPicture = cv::Mat();

    TParameters corners;
    for (int i = 0; i < 4; ++i) {
        // The homography takes corners in frame pixels, the person finder in pixels of the shrunk
        // picture, so both sets are kept.
        FrameCorners[i] = cv::Point2f(float(Settings.Corners[2 * i]), float(Settings.Corners[2 * i + 1]));
        WorkingCorners[i] = FrameCorners[i] / Scale;
    }
    for (int i = 0; i < 8; ++i)
        corners.push_back({kCornerParameters[i], std::to_string(Settings.Corners[i])});
    AddEvent(0, "Prezentation Board", corners);

    PersonFinder.Setup(WorkingWidth, WorkingHeight, WorkingCorners);

    const float pw = float(Settings.PresWidth), ph = float(Settings.PresHeight);
    // Corner 1 goes to the top left of the board picture, 2 to the top right, 3 to the bottom
    // right and 4 to the bottom left. The configured corners must run round the board in that
    // order.
    Homography.Compute(FrameCorners, {cv::Point2f(0, 0), cv::Point2f(pw, 0), cv::Point2f(pw, ph), cv::Point2f(0, ph)});
    if (Roles & rolePresentation) {
        const std::string where = ConfigPath + ": ";
        // Only the first cause that applies is told. The order matters because a missing file
        // leaves the default corners, which would otherwise be reported as corners that make no
        // board.
        if (ConfigPath.empty())
            Notice("No configuration file is named (the \"Detector\" event's \"Config\"), so the board corners "
                   "are not known: slide changes are not looked for");
        else if (!ConfigRead)
            Notice(where + "without the configuration file the board corners are not known: slide changes are "
                           "not looked for");
        else if (!BoardSizeUsable)
            Notice(where + "a board picture of " + std::to_string(Settings.PresWidth) + " x " +
                   std::to_string(Settings.PresHeight) +
                   " pixels (PresWidth, PresHeight) is no size for a board: slide changes are not looked for");
        else if (!Homography.IsValid())
            Notice(where + "the board corners PX1, PY1 ... PX4, PY4 make no board: slide changes are not looked for");
        // The same two conditions guard the comparison in ProcessFrame, so the comparer is never
        // used without its Setup.
        if (BoardSizeUsable && Homography.IsValid())
            SlideComparer.Setup(Settings.PresWidth, Settings.PresHeight);
    }
    FrameSizeWarned = false;
    Initialized = true;
}

void TDetectorDOZ::ProcessFrame(int32_t time_ms, const TImg& image)
{
    // Leaving before Setup keeps an empty first frame from fixing the frame size.
    if (image.IsEmpty() || image.Width < 1 || image.Height < 1)
        return;
    if (!Initialized)
        Setup(image.Width, image.Height);
    // The pictures and corners were made for the first frame's size. The notice comes once per
    // Setup, however many frames are skipped.
    if (image.Width != Width || image.Height != Height) {
        if (!FrameSizeWarned)
            Notice("A frame of " + std::to_string(image.Width) + " x " + std::to_string(image.Height) +
                       " pixels after frames of " + std::to_string(Width) + " x " + std::to_string(Height) +
                       " is skipped");
        FrameSizeWarned = true;
        return;
    }
    // Only a header over the caller's pixels, without a copy; the stride lets rows be longer than
    // four bytes times Width.
    FrameHeader = cv::Mat(Height, Width, CV_8UC4, image.Data, size_t(image.Stride));

    // The time must hit a multiple exactly: with a step of 800, a frame at 1600 is checked and one
    // at 1640 is not. Time 0 fits every step.
    if ((Roles & rolePresentation) && time_ms % Settings.PresentationStep == 0 && BoardSizeUsable &&
        Homography.IsValid()) {
        ExtractBoard();
        if (DetectSlideChange()) {
            AddEvent(time_ms, "Prezentation Exchange", {});
            // The first comparison is against a black picture, so the opening slide can count as a
            // change; at time 0 it gives an event but is not handed on.
            if (SlideSink && time_ms > 0)
                PushSlide();
        }
    }

    // A frame a few rows high scales to no working picture at all.
    if ((Roles & roleLocalization) && time_ms % Settings.LocalizationStep == 0 && !WorkingPicture.empty()) {
        // At scale 1 the working picture has the frame's size, so the conversion writes straight
        // into it and the resize is saved.
        if (Scale == 1.0f) {
            cv::cvtColor(FrameHeader, WorkingPicture, cv::COLOR_BGRA2BGR);
        } else {
            cv::cvtColor(FrameHeader, ColourPicture, cv::COLOR_BGRA2BGR);
            cv::resize(ColourPicture, WorkingPicture, WorkingPicture.size(), 0, 0, cv::INTER_LINEAR);
        }
        const s_Position p = Localize();
        const int s = p.Size();
        // In frame pixels, so that the limits mean the same at every frame size.
        const double r = double(s) * Scale * Scale / double(PixelCount);
        // For 640 x 480, 307200 pixels, a box of up to 138 pixels is noise and one above 46080 is
        // too large. When nothing moved the size is 0, which also ends here.
        if (r < 0.00045) {
            Diagnostic("Noise object " + SixDecimals(r));
        } else if (r > 0.15) {
            Diagnostic("Large object " + SixDecimals(r));
        } else {
            const float scale2 = Scale * Scale;
            AddEvent(time_ms, "Teacher",
                     {{"Object", "1"},
                      {"CenterX", DecimalText(p.CenterX * Scale)},
                      {"CenterY", DecimalText(p.CenterY * Scale)},
                      {"DivergenceX", DecimalText(p.Width * scale2)},
                      {"DivergenceY", DecimalText(p.Height * scale2)},
                      {"Size", std::to_string(int(s * scale2))}});
        }
    }
    FrameHeader = cv::Mat();  // the frame is lent for this call only
}

// The leading :: picks the free function; without it the name would find this member.
void TDetectorDOZ::ExtractBoard() { ::ExtractBoard(FrameHeader, Homography, BoardPicture); }

bool TDetectorDOZ::DetectSlideChange()
{
    // Each call replaces the comparer's previous picture, so it runs once per checked frame.
    // Report describes the last comparison and must follow it.
    const bool changed = SlideComparer.DetectSlideChange(BoardPicture, Settings.Difference);
    std::string report = SlideComparer.Report();
    report.pop_back();  // Diagnostic ends the line itself
    Diagnostic(report);
    return changed;
}

// Works on what WorkingPicture holds, so ProcessFrame has to fill it first.
s_Position TDetectorDOZ::Localize() { return PersonFinder.Localize(WorkingPicture, Settings.Moving); }

void TDetectorDOZ::PushSlide()
{
    // The slide gets its own pixels because BoardPicture is overwritten at the next check, while
    // the receiver may keep the slide longer.
    auto slide = std::make_unique<TImg>(Settings.PresWidth, Settings.PresHeight);
    // This header lies on the slide's memory. As size and type already match, cvtColor writes
    // there instead of allocating a buffer of its own.
    cv::Mat pixels(Settings.PresHeight, Settings.PresWidth, CV_8UC4, slide->Data, size_t(slide->Stride));
    cv::cvtColor(BoardPicture, pixels, cv::COLOR_BGR2BGRA);
    // The fourth byte of a picture is its transparency: 0, opaque.
    for (int y = 0; y < pixels.rows; ++y) {
        // cvtColor fills the fourth byte with 255, so it has to be overwritten after the
        // conversion.
        uint8_t* p = pixels.ptr<uint8_t>(y);
        for (int x = 0; x < pixels.cols; ++x)
            p[4 * x + 3] = 0;
    }
    SlideSink(std::move(slide));
}
