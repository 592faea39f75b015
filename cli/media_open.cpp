#include "cli/media_open.h"

#include <stdexcept>

#include "cli/command.h"
#include "media/avifile.h"
#include "media/devices.h"

namespace cli {

namespace {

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

std::unique_ptr<TAVFile> Create(int kind)
{
    std::unique_ptr<TAVFile> backend = CreateBackend(kind);
    if (!backend && kind == 0)
        backend = std::make_unique<TAVIFile>();
    return backend;
}

bool Reads(TAVFile& file)
{
    return file.GetMode() == TAVFile::ModeRead && file.GetStreams() != 0;
}

}  // namespace

std::unique_ptr<TAVFile> OpenMedia(const std::string& path, int streams, const std::string& backend)
{
    if (!backend.empty()) {
        const int kind = KindOfName(backend);
        std::unique_ptr<TAVFile> file = Create(kind);
        if (!file)
            throw std::runtime_error(path + ": the " + backend + " backend is not built into this program");
        try {
            file->Open(path, TAVFile::ModeRead, streams, true);
        } catch (const TAVFile::AVFileError& error) {
            throw std::runtime_error(path + ": " + error.what());
        }
        return file;
    }
    // The device list's own search, with the AVI backend in front while the list lacks it.
    std::unique_ptr<TAVFile> aside;
    if (!CreateBackend(0) && GetDevicePriority(0) == 0) {
        auto avi = std::make_unique<TAVIFile>();
        avi->Open(path, TAVFile::ModeRead, streams, false);
        if (Reads(*avi)) {
            const bool wants_both = (streams & TAVFile::StreamVideo) && (streams & TAVFile::StreamAudio);
            if (!wants_both || (avi->GetStreams() & TAVFile::StreamVideo))
                return avi;
            aside = std::move(avi);
        }
    }
    std::unique_ptr<TAVFile> file = OpenMediaFile(path, streams);
    if (file && (!aside || (file->GetStreams() & TAVFile::StreamVideo)))
        return file;
    if (aside)
        return aside;
    if (file)
        return file;
    throw std::runtime_error(path + ": no backend could open the file");
}

}  // namespace cli
