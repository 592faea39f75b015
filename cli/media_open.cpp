/*
 * Opens a media file for reading, either on one backend chosen by name or on whichever
 * OpenMediaFile settles on, and turns failures into errors that begin with the path.
 */
#include "cli/media_open.h"

#include <stdexcept>

#include "cli/command.h"
#include "media/devices.h"

namespace cli {

namespace {

// The numbers are the kinds CreateBackend takes; a new name has to be added here, in kBackendNames
// and in the help text.
int KindOfName(const std::string& name)
{
    if (name == "avi")
        return 0;
    if (name == "bmp")
        return 1;
    if (name == "ffmpeg")
        return 2;
    throw UsageError("--backend must be one of " + std::string(kBackendNames) + ", not '" + name + "'");
}

}  // namespace

std::unique_ptr<TAVFile> OpenMedia(const std::string& path, int streams, const std::string& backend)
{
    if (!backend.empty()) {
        const int kind = KindOfName(backend);
        // A null result means this build lacks the backend, which is reported separately from a
        // file that fails to open.
        std::unique_ptr<TAVFile> file = CreateBackend(kind);
        if (!file)
            throw std::runtime_error(path + ": the " + backend + " backend is not built into this program");
        try {
            file->Open(path, TAVFile::ModeRead, streams, true);
        } catch (const TAVFile::AVFileError& error) {
            throw std::runtime_error(path + ": " + error.what());
        }
        return file;
    }
    std::string refusal;
    if (std::unique_ptr<TAVFile> file = OpenMediaFile(path, streams, &refusal))
        return file;
    throw std::runtime_error(path + ": " + (refusal.empty() ? "no backend could open the file" : refusal));
}

}  // namespace cli
