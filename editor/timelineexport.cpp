/*
 * Ties each export format name to its writer in one table built on first use; lookup compares
 * names exactly, case included, and gives null for an unknown one.
 */
#include "editor/timelineexport.h"

const std::vector<TTimelineExport::TFormat>& TTimelineExport::Formats()
{
    static const std::vector<TFormat> formats = {
        {"mlt", "project", WriteMlt},
        {"kdenlive", "Kdenlive project", WriteKdenlive},
        {"otio", "OpenTimelineIO timeline", WriteOtio},
        {"edl", "EDL", WriteEdl},
    };
    return formats;
}

const TTimelineExport::TFormat* TTimelineExport::FindFormat(std::string_view name)
{
    for (const TFormat& format : Formats())
        if (format.Name == name)
            return &format;
    return nullptr;
}
