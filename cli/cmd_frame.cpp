// montavo-cli frame FILE INDEX -o OUT: one decoded frame of a media file as a picture file.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/media_open.h"
#include "media/bmpfile.h"

namespace {

// Lets unique_ptr close the file on the early returns of WritePPM. unique_ptr does not call its
// deleter for a null pointer, so a failed fopen needs no extra care.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Only text is lowered, so tail must be given in lower case: "A.BMP" ends with ".bmp", but a tail
// of ".BMP" would match nothing. Characters outside A to Z are compared as they are.
bool EndsWith(const std::string& text, const std::string& tail)
{
    if (text.size() < tail.size())
        return false;
    for (size_t k = 0; k < tail.size(); ++k) {
        char c = text[text.size() - tail.size() + k];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != tail[k])
            return false;
    }
    return true;
}

// Binary PPM: the three colour bytes of each pixel, red first.
bool WritePPM(const std::string& path, const uint8_t* frame, int width, int height)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    std::fprintf(file.get(), "P6\n%d %d\n255\n", width, height);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        // Rows follow each other without padding, four bytes a pixel. Widening to size_t before
        // multiplying keeps the offset of a large picture from overflowing int.
        const uint8_t* in = frame + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            // The frame holds blue first, so the bytes 10, 20, 30, 0 become 30, 20, 10 in the row.
            row[3 * x] = in[4 * x + 2];
            row[3 * x + 1] = in[4 * x + 1];
            row[3 * x + 2] = in[4 * x];
        }
        if (std::fwrite(row.data(), 1, row.size(), file.get()) != row.size())
            return false;
    }
    // release() gives the file up so that FileCloser does not close it a second time. The result
    // of fclose counts because it flushes buffered bytes and can fail where fwrite did not.
    return std::fclose(file.release()) == 0;
}

// INDEX and OUT are checked before the media file is opened, so a usage error costs no decoding
// and leaves no output file.
int RunFrame(const cli::Args& args)
{
    const std::string& path = args.positional.at(0);
    const std::string& index_text = args.positional.at(1);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like an error.
    errno = 0;
    const long index = std::strtol(index_text.c_str(), &end, 10);
    // The test on *end refuses "12a", and the upper bound keeps the later cast to int from
    // changing the number.
    if (index_text.empty() || *end != '\0' || errno != 0 || index < 0 || index > INT32_MAX)
        throw cli::UsageError("INDEX must be a frame number (0 or more), not '" + index_text + "'");
    const std::string out = args.Get("output");
    if (out.empty())
        throw cli::UsageError("-o OUT is required");
    const bool bmp = EndsWith(out, ".bmp");
    if (!bmp && !EndsWith(out, ".ppm"))
        throw cli::UsageError("OUT must end in .bmp or .ppm, not '" + out + "'");

    try {
        std::unique_ptr<TAVFile> file = cli::OpenMedia(path, TAVFile::StreamVideo, args.Get("backend"));
        if (!(file->GetStreams() & TAVFile::StreamVideo)) {
            std::fprintf(stderr, "montavo-cli frame: %s: Could not open video stream!\n", path.c_str());
            return cli::kExitFailure;
        }
        const uint8_t* frame;
        try {
            // The frame is used while file is still open and is not freed here. Its errors are
            // caught apart from the others so that the message can name the frame.
            frame = file->GetFrameAt(int(index));
        } catch (const TAVFile::AVFileError& error) {
            std::fprintf(stderr, "montavo-cli frame: %s: frame %ld: %s\n", path.c_str(), index, error.what());
            return cli::kExitFailure;
        }
        const TAVFile::TVideoFormat f = file->GetVideoFormat();
        const bool written = bmp ? WriteBitmapFile(out, frame, f.Width, f.Height)
                                 : WritePPM(out, frame, f.Width, f.Height);
        if (!written) {
            std::fprintf(stderr, "montavo-cli frame: cannot write %s\n", out.c_str());
            return cli::kExitFailure;
        }
    } catch (const cli::UsageError&) {
        // Usage errors go on to the caller; the handler below would report them as an ordinary
        // failure.
        throw;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "montavo-cli frame: %s\n", error.what());
        return cli::kExitFailure;
    }
    return cli::kExitOk;
}

cli::CommandSpec FrameCommand()
{
    cli::CommandSpec command;
    command.name = "frame";
    command.summary = "write one frame of a media file as a .bmp or .ppm picture";
    command.usage = "[--backend avi|bmp|ffmpeg] FILE INDEX -o OUT";
    command.description =
        "Opens FILE for reading with video, takes frame INDEX (counted from 0) as the editor "
        "reads it, and writes it to OUT: a 32-bit bitmap when OUT ends in .bmp, a binary PPM "
        "(P6, the fourth byte dropped) when it ends in .ppm. Nothing is written to standard "
        "output.";
    command.example = "montavo-cli frame cams/cam1.avi 250 -o cam1-250.ppm";
    command.options = {{"output", 'o', "OUT", "the picture file to write, .bmp or .ppm (required)", ""},
                    {"backend", 0, "NAME", cli::kBackendHelp, "the device list's order"}};
    // FILE and INDEX, read in RunFrame as at(0) and at(1).
    command.min_positional = 2;
    command.max_positional = 2;
    command.run = RunFrame;
    return command;
}

}  // namespace

MONTAVO_COMMAND(FrameCommand());
