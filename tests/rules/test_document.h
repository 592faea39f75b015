#pragma once
// Pieces of small test documents, and the camera files they name.

#include <string>

#include "tests/support/cli_run.h"

// The start of a document: the event types Output, Start speaking, Stop speaking and Head
// (IDs 1 to 4), then extra_types, and the time format of its events.
inline std::string DocumentStart(const std::string& extra_types = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<EventTypes>\n"
           "<Type><ID>1</ID><Name>Output</Name></Type>\n"
           "<Type><ID>2</ID><Name>Start speaking</Name></Type>\n"
           "<Type><ID>3</ID><Name>Stop speaking</Name></Type>\n"
           "<Type><ID>4</ID><Name>Head</Name></Type>\n" +
           extra_types + "</EventTypes>\n<File>\n<TimeFormat>Milliseconds</TimeFormat>\n";
}

// A "Head" event (type ID 4): a 12x16 box around (x, y).
inline std::string HeadEvent(int time, int camera, const char* person, int x, int y)
{
    const auto n = [](int v) { return std::to_string(v); };
    return "<Event><ID>4</ID><Time>" + n(time) + "</Time><Parameters Camera=\"" + n(camera) +
           "\" Object=\"1\" CenterX=\"" + n(x) + "\" CenterY=\"" + n(y) + "\" MinX=\"" +
           n(x - 6) + "\" MinY=\"" + n(y - 8) + "\" MaxX=\"" + n(x + 6) + "\" MaxY=\"" +
           n(y + 8) + "\" Person=\"" + person + "\"/></Event>\n";
}

// A camera file of that name in the process's folder: 96x64 test pictures at 25 frames a
// second for seconds, without sound.
inline std::string TestCamera(const std::string& name, int seconds)
{
    const std::string path = (clirun::ProcessFolder() / name).string();
    clirun::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 -t " +
                  std::to_string(seconds) + " -c:v libx264 -preset ultrafast " + clirun::Quote(path));
    return path;
}
