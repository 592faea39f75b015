// Feeds arbitrary lines to the timeline's reader of result-list lines, and draws what it
// read: reading must refuse or succeed, drawing must stay inside the picture.

#include <cstdint>
#include <deque>
#include <string>

#include "editor/timeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::deque<std::string> results;
    std::string line;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n') {
            results.push_front(line);
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    results.push_front(line);
    TTimeline timeline;
    timeline.Update(results);
    TImg picture(97, 23);
    timeline.Draw(picture, 0, static_cast<std::int32_t>(size));
    return 0;
}
