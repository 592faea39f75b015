/*
 * Adds the --timeline option and, when it was given, draws the result list into a picture of fixed
 * size and saves it as a PNG.
 */
#include "cli/timeline_option.h"

#include "editor/timeline.h"
#include "imaging/pngfile.h"
#include "platform/exception.h"

namespace cli {

namespace {

constexpr int kTimelineWidth = 1200;
constexpr int kTimelineHeight = 64;

}  // namespace

void AddTimelineOption(CommandSpec& command)
{
    command.options.push_back({"timeline", 0, "FILE.png",
                               "also draw the decisions as a PNG strip over time: one colour per "
                               "camera (lighter below while a cut-out of it is shown), effects "
                               "marked in a lane under it, a time scale",
                               "none"});
}

void WriteTimelineIfAsked(const Args& args, const TRTEditor::TResultList& results, std::int32_t end_ms)
{
    if (!args.Has("timeline"))
        return;
    const std::string path = args.Get("timeline");
    TTimeline timeline;
    // The timeline must take in the results before Draw, which paints from them.
    timeline.Update(results);
    TImg picture(kTimelineWidth, kTimelineHeight);
    timeline.Draw(picture, end_ms);
    try {
        WritePng(picture, path);
    } catch (const Exception& error) {
        // Replaces the writer's own message by one that names the file; exceptions from the
        // drawing above pass through unchanged.
        throw Exception(path + ": could not write the timeline");
    }
}

}  // namespace cli
