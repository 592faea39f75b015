#pragma once
// The result list of a run: one fact text a line ("event_output(T, [(camera, 2), ...]).",
// as the fact export writes them), newest first as the editor lists and saves them, oldest
// first as decide prints them. The one reader of these lines, for the decisions strip, the
// export and the benchmarks.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "events/events.h"

class TImpExp;

class TResultList {
public:
    // One decision: the output description that holds from Time (milliseconds) on.
    struct TDecision {
        int32_t Time = 0;
        TParameters Output;
    };

    enum class TLine {
        Other,      // no "Output" fact (another event, a comment, a blank line)
        Decision,   // an "Output" fact, read into the decision
        Malformed,  // starts as an "Output" fact and does not read as one
    };

    // One line, blanks at either end and a line end aside. Quoted terms take Prolog's
    // escapes (\n \t \r \a \b \f \v, \xHH\ and octal \NNN\, a backslash before a quote or
    // itself, a continued line).
    static TLine ReadLine(std::string_view line, TDecision& decision);

    // Every "Output" fact of a list, oldest first, from either order (a list whose first
    // time is later than its last is turned round); other lines are skipped. A malformed
    // "Output" fact throws TError naming its line number.
    static std::vector<TDecision> Read(std::string_view text);

    // The document's own "Output" events replaced by decisions, which the mode
    // "Pregenerated" then replays as the run that made the list decided them.
    static void ReplaceOutputs(TImpExp& document, const std::vector<TDecision>& decisions);

    // Writes lines (a result list as the editor keeps it, newest first) to path, one a line,
    // as "Save" does; false when the file cannot be written.
    static bool Save(const std::string& path, const std::deque<std::string>& lines);
};
