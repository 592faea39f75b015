/*
 * Adds the option for an annotated first frame of camera 1 and carries it out ahead of a detection
 * run. Corners are read from the configuration file named in the detector's parameters, so the
 * detectors must be configured first. The frame at time 0 is then copied, drawn on and saved as
 * PNG. The sources are shared with the run that follows, which is why they are reset as soon as
 * the copy exists, and also when there is no picture.
 */
#include "cli/board_picture.h"

#include <algorithm>
#include <cstdio>

#include "detectors/boardpicture.h"
#include "detectors/complexdetector.h"
#include "detectors/configfile.h"
#include "detectors/detectordoz.h"
#include "imaging/img.h"
#include "imaging/pngfile.h"
#include "media/sources.h"
#include "platform/exception.h"

namespace cli {

void AddBoardPictureOption(CommandSpec& command)
{
    command.options.push_back({"board-picture", 0, "FILE.png",
                               "also write camera 1's first frame with the board corners of the "
                               "position detector's configuration drawn and numbered 1 to 4 (top "
                               "left, top right, bottom right, bottom left) and pixel rulers along "
                               "its edges (--until 0 leaves the detection out)",
                               "none"});
}

void WriteBoardPictureIfAsked(const Args& args, TExtendedSources& sources, int depth, TComplexDetector& detectors)
{
    if (!args.Has("board-picture"))
        return;
    if (args.Has("online"))
        throw UsageError("--board-picture shows the position detectors' board, which --online leaves out");
    const std::string path = args.Get("board-picture");

    // Stays null unless a detector of camera 1 has this type; the first match wins.
    const TDetectorDOZ* doz = nullptr;
    for (const auto& desc : detectors.Detectors())
        if (desc.Camera == 1 && !doz)
            doz = dynamic_cast<const TDetectorDOZ*>(desc.Detector.get());
    // These defaults remain in use when there is no such detector or its file is not found.
    std::array<int, 8> corners = TDetectorDOZ::TSettings().Corners;
    if (doz) {
        const std::string config = ReadTextOr(doz->Parameters, "Config", "");
        try {
            corners = TDetectorDOZ::ReadConfiguration(config).Corners;
            if (std::all_of(corners.begin(), corners.end(), [](int c) { return c == -1; }))
                std::fprintf(stderr, "montavo-cli detect: %s gives no board corners (PX1, PY1 ... PX4, PY4)\n",
                             config.c_str());
        } catch (const ConfigFile::file_not_found& missing) {
            std::fprintf(stderr, "montavo-cli detect: Could not open config file: %s; no corners are drawn\n",
                         missing.filename.c_str());
        }
    }
    // One value other than -1 is enough to draw corners; eight times -1 gives the rulers alone.
    const bool drawn = !std::all_of(corners.begin(), corners.end(), [](int c) { return c == -1; });

    sources.Step(0);
    const TImg* frame = sources.GetRecentImage(1, 0);
    if (!frame || frame->IsEmpty()) {
        sources.Reset(depth, TExtendedSources::ReductionNone);
        throw Exception("camera 1 has no picture at time 0 to draw the board corners on");
    }
    TImg picture;
    // The frame belongs to the sources, so its pixels are copied before Reset rebuilds their ring.
    picture.CopyFrom(*frame);
    sources.Reset(depth, TExtendedSources::ReductionNone);
    if (drawn)
        DrawBoardCorners(picture, corners);
    else
        DrawPixelRulers(picture);
    try {
        WritePng(picture, path);
    } catch (const Exception&) {
        throw Exception(path + ": could not write the board picture");
    }
}

}  // namespace cli
