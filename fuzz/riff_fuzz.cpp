// Feeds arbitrary bytes to the RIFF reader and, through a file, to the AVI backend's frame and
// audio paths: nothing may crash, hang or read outside what the reader says is there.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/avi_reads.h"
#include "media/avifile.h"
#include "media/riffreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TRIFFReader reader;
    try {
        reader.OpenMemory(std::vector<uint8_t>(data, data + size));
        for (const TRIFFReader::TStream& s : reader.Streams) {
            uint8_t probe[16];
            for (const TRIFFReader::TChunk& c : s.Chunks)
                if (!reader.Read(c.Offset, probe, std::min<size_t>(c.Size, sizeof probe)))
                    __builtin_trap();  // the reader promised the chunk is inside the file
            if (s.TotalBytes > 0)
                (void)s.ChunkOfByte(s.TotalBytes - 1);
        }
    } catch (const TRIFFReader::Error&) {
        return 0;
    }

    static const std::string path = "/tmp/riff_fuzz_" + std::to_string(getpid()) + ".avi";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    TAVIFile file;
    file.Open(path, TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, false);
    // Pictures the size of a wall take seconds to convert under the sanitizers: not what this
    // target is after.
    const TAVFile::TVideoFormat format = file.GetVideoFormat();
    if ((file.GetStreams() & TAVFile::StreamVideo) && int64_t(format.Width) * format.Height <= 1 << 20) {
        const int length = file.GetVideoLength();
        for (int k : {0, 1, length - 1, 0})
            try {
                file.GetFrameAt(k);
                file.GetDIB();
            } catch (const TAVFile::AVFileError&) {
            }
    }
    ReadSomeAudio(file);
    return 0;
}
