#pragma once
// --board-picture FILE.png of detect: camera 1's first frame with the position detector's
// board corners drawn and numbered, to check or find the corners of its configuration.

#include "cli/command.h"

class TComplexDetector;
class TExtendedSources;

namespace cli {

void AddBoardPictureOption(CommandSpec& command);

// When --board-picture was given: reads the configuration of detectors' position detector of
// camera 1, draws its corners on camera 1's frame at time 0 and writes the picture. sources
// are stepped to time 0 for it and then reset to a ring of depth frames, as before the run.
// Throws UsageError with --online, Exception when camera 1 has no picture or the file cannot
// be written. A configuration that cannot be read or gives no corners still gives the frame
// with its rulers, and standard error says why no corners are drawn.
void WriteBoardPictureIfAsked(const Args& args, TExtendedSources& sources, int depth, TComplexDetector& detectors);

}  // namespace cli
