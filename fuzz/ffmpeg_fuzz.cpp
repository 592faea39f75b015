// Any bytes as a media file for the FFmpeg backend, held in memory (a memory file descriptor):
// opening, reading frames and sound, skipping and seeking never crash or hang; every failure is
// one of the backend's errors.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "media/fffile.h"

// Runs once before the first input, so the log level set here holds for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The backend opens by path, so the bytes go into an anonymous memory file, which needs no
    // disk and vanishes when its last descriptor closes.
    const int fd = memfd_create("media", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    // A partial write would test other bytes than the input, so it ends the run; an empty input
    // passes as an empty file.
    if (write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    // Opening this path gives a new file description that starts at offset 0, while fd itself
    // stands at the end after the write.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // The last byte chooses where to seek.
    const int where = size > 0 ? data[size - 1] : 0;
    {
        // The inner block destroys file before fd is closed below.
        TFFFile file;
        try {
            file.Open(path, TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, false);
            if (file.GetMode() == TAVFile::ModeRead) {
                if (file.GetStreams() & TAVFile::StreamVideo) {
                    const int length = file.GetVideoLength();
                    if (length < 0)
                        __builtin_trap();
                    const TAVFile::TVideoFormat format = file.GetVideoFormat();
                    if (!TAVFile::PictureSizeAllowed(format.Width, format.Height))
                        __builtin_trap();
                    // Video has its own handler, so a failed frame still lets the audio part run.
                    try {
                        file.GetFrameAt(0);
                        file.Skip(1);
                        file.GetFrameAt(file.GetVideoPosition());
                        if (length > 0) {
                            // The remainder keeps the target within 0 to length - 1: a last byte
                            // of 200 with 60 frames seeks to 20. The length check above prevents
                            // division by zero.
                            file.Seek(where % length);
                            file.GetFrameAt(where % length);
                        }
                    } catch (const TAVFile::AVFileError&) {
                    }
                }
                if (file.GetStreams() & TAVFile::StreamAudio) {
                    try {
                        // At most four reads bound the time spent, however long the stream claims
                        // to be.
                        for (int i = 0; i < 4 && file.GetAudioPosition() < file.GetAudioLength(); ++i) {
                            int bytes = 0;
                            file.GetAudio(bytes);
                            if (bytes < 0)
                                __builtin_trap();
                        }
                    } catch (const TAVFile::AVFileError&) {
                    }
                }
            }
        } catch (const TAVFile::AVFileError&) {
        }
    }
    close(fd);
    return 0;
}
