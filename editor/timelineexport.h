#pragma once
// The export of an edit for editors that open projects: the shot model (editor/shotmodel.h)
// with the formats it is written in, each by a writer of its own.

#include <string>
#include <string_view>
#include <vector>

#include "editor/exportedl.h"
#include "editor/exportmlt.h"
#include "editor/exportotio.h"
#include "editor/resultlist.h"
#include "editor/shotmodel.h"

class TTimelineExport : public TShotModel {
public:
    struct TFormat {
        std::string_view Name;  // as --format takes it
        std::string_view What;  // what the file is, for messages
        std::string (*Write)(const TShotModel&);
    };
    // Every format, in the order the help lists them.
    static const std::vector<TFormat>& Formats();
    static const TFormat* FindFormat(std::string_view name);

    using TShotModel::TShotModel;

    // The MLT XML project (MLT framework 7).
    std::string Mlt() const { return WriteMlt(*this); }
    // The CMX 3600 EDL: one event a shot, fades to and from black as dissolves.
    std::string Edl() const { return WriteEdl(*this); }

    static std::vector<TDecision> ReadResultList(std::string_view text) { return TResultList::Read(text); }
    static std::string Timecode(int64_t frame, int fps) { return EdlTimecode(frame, fps); }
};
