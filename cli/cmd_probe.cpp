// montavo-cli probe FILE: which backend reads a media file and what its streams hold.

#include <cstdio>
#include <exception>
#include <string>

#include "cli/command.h"
#include "cli/media_open.h"

namespace {

// Gathers its lines in a string and prints them only once all queries have succeeded, so a file
// that fails halfway leaves standard output empty.
int RunProbe(const cli::Args& args)
{
    // ProbeCommand asks for exactly one positional and Parse enforces it, so at(0) finds FILE.
    const std::string& path = args.positional.at(0);
    std::string out;
    try {
        std::unique_ptr<TAVFile> file =
            cli::OpenMedia(path, TAVFile::StreamVideo | TAVFile::StreamAudio, args.Get("backend"));
        out += "backend " + file->GetDescription() + "\n";
        // GetStreams is a set of bits: video and audio are tested apart, and a file with neither
        // prints just its backend line.
        if (file->GetStreams() & TAVFile::StreamVideo) {
            const TAVFile::TVideoFormat f = file->GetVideoFormat();
            out += "video " + std::to_string(f.Width) + "x" + std::to_string(f.Height) + " " +
                   std::to_string(f.Rate) + "/" + std::to_string(f.Scale) + " frames " +
                   std::to_string(file->GetVideoLength()) + "\n";
        }
        if (file->GetStreams() & TAVFile::StreamAudio) {
            const TAVFile::TAudioFormat f = file->GetAudioFormat();
            out += "audio " + std::to_string(f.Channels) + " ch " + std::to_string(f.SampleRate) +
                   " Hz samples " + std::to_string(file->GetAudioLength()) + "\n";
        }
    } catch (const cli::UsageError&) {
        // UsageError is itself a std::exception, so this handler has to come first; otherwise
        // wrong usage would end as an ordinary failure with status 1.
        throw;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "montavo-cli probe: %s\n", error.what());
        return cli::kExitFailure;
    }
    std::fputs(out.c_str(), stdout);
    // Standard output may be buffered, so a full disk can show up only at the flush. Without this
    // test the command would report success for lines that were lost.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "montavo-cli probe: cannot write the lines of %s\n", path.c_str());
        return cli::kExitFailure;
    }
    return cli::kExitOk;
}

cli::CommandSpec ProbeCommand()
{
    cli::CommandSpec command;
    command.name = "probe";
    command.summary = "show which backend reads a media file and its streams";
    command.usage = "[--backend avi|bmp|ffmpeg] FILE";
    command.description =
        "Opens FILE for reading with video and audio as the editor opens a source and prints "
        "'backend DESCRIPTION', then for an open video stream 'video WxH RATE/SCALE frames N' "
        "and for an open audio stream 'audio CHANNELS ch SAMPLERATE Hz samples N' (N counts "
        "frames, or sample frames).";
    command.example = "montavo-cli probe cams/cam1.avi";
    // The 0 means no short form. The last text is only shown in the help; without the option, Get
    // hands OpenMedia an empty string.
    command.options = {{"backend", 0, "NAME", cli::kBackendHelp, "the device list's order"}};
    command.min_positional = 1;
    command.max_positional = 1;
    command.run = RunProbe;
    return command;
}

}  // namespace

MONTAVO_COMMAND(ProbeCommand());
