#pragma once
// --timeline FILE.png of decide and render: the decisions drawn as a strip over time.

#include <cstdint>
#include <string>

#include "cli/command.h"
#include "editor/rteditor.h"

namespace cli {

void AddTimelineOption(CommandSpec& command);
// Writes the picture when --timeline was given; end_ms is where the strip ends. Throws
// Exception naming the file when it cannot be written.
void WriteTimelineIfAsked(const Args& args, const TRTEditor::TResultList& results, std::int32_t end_ms);

}  // namespace cli
