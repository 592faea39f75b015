// montavo-cli listen DOC --mic PERSON=PATH[#CHANNEL]...: the document with its speaking events
// found from the microphones.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/command.h"
#include "cli/document_output.h"
#include "cli/editing_options.h"
#include "detectors/voiceactivity.h"
#include "events/impexp.h"
#include "media/sources.h"
#include "platform/exception.h"

namespace {

namespace fs = std::filesystem;

// PERSON=PATH[#CHANNEL] or PERSON=camera:N[#CHANNEL]; the camera is looked up later.
struct MicText {
    // For camera:N, Path and Offset_ms are filled in by RunListen once the document is loaded.
    TMicrophone microphone;
    // -1 means that the microphone names its file directly; 0 or more is the camera whose sound is
    // used.
    int camera = -1;
};

// Needs no document, so every --mic is checked before anything is opened. A parse error becomes a
// UsageError, which RunListen lets pass instead of reporting it as a failed run.
MicText ParseMic(const std::string& text)
{
    MicText mic;
    try {
        mic.microphone = ParseMicrophone(text, mic.camera);
    } catch (const TError& error) {
        throw cli::UsageError("--mic: " + error.Message());
    }
    return mic;
}

// Returns the fallback unchecked when the option is absent; a given value must be a finite number
// from 0 to 100.
float DecibelOption(const cli::Args& args, const std::string& name, float fallback)
{
    if (!args.Has(name)) return fallback;
    const std::string text = args.Get(name);
    try {
        size_t used = 0;
        const double value = std::stod(text, &used);
        // Comparing used with the length refuses trailing text: "12dB" parses as 12 with two
        // characters used out of four, and so ends at the throw below.
        if (used == text.size() && std::isfinite(value) && value >= 0 && value <= 100) return float(value);
    } catch (const std::exception&) {
    }
    throw cli::UsageError("--" + name + " needs decibels from 0 to 100, not '" + text + "'");
}

int MillisecondOption(const cli::Args& args, const std::string& name, int fallback)
{
    const long value = args.GetInt(name, fallback);
    // Tested while still a long, so a huge value is refused before it could be cut down to int.
    // The fallback passes through the same test.
    if (value < 10 || value > 60000)
        throw cli::UsageError("--" + name + " needs milliseconds from 10 to 60000, not '" + args.Get(name) + "'");
    return int(value);
}

// The sound file of camera N, as the editor finds a source: its name as given, else in the
// document's folder.
std::string CameraFile(const TImpExp& document, const std::string& document_path, int camera)
{
    for (const TImpExp::TSource& source : document.sources) {
        // The first record with this camera number wins; later ones with the same number are
        // ignored.
        if (source.Camera != camera) continue;
        std::string name = source.FileName;
        for (char& c : name)
            if (c == '\\') c = '/';
        std::error_code error;
        if (fs::is_regular_file(name, error)) return name;
        // Returned without a test for existence, so a missing file shows up only when the sound is
        // opened. An absolute name replaces the document's folder in this join.
        return (fs::path(document_path).parent_path() / name).string();
    }
    throw Exception("the document has no camera " + std::to_string(camera));
}

// Checks the options first, then loads the document, completes the microphones, analyses the sound
// and replaces the speaking events. The document is written last, so a failure in an earlier stage
// writes nothing.
int RunListen(const cli::Args& args)
{
    const std::string& path = args.positional.at(0);
    std::vector<MicText> mics;
    for (const std::string& text : args.GetAll("mic")) mics.push_back(ParseMic(text));
    if (mics.empty()) throw cli::UsageError("at least one --mic PERSON=PATH is needed");
    TVoiceSettings settings;
    const std::string detector = args.Get("detector", "energy");
    // "energy" changes nothing, as it leaves the detector that TVoiceSettings starts with.
    if (detector == "webrtc")
        settings.Detector = TVoiceSettings::DetectorWebRtc;
    else if (detector != "energy")
        throw cli::UsageError("--detector must be energy or webrtc, not '" + detector + "'");
    settings.MinSpeech_ms = MillisecondOption(args, "min-speech", settings.MinSpeech_ms);
    settings.MinSilence_ms = MillisecondOption(args, "min-silence", settings.MinSilence_ms);
    settings.OnsetDb = DecibelOption(args, "onset", settings.OnsetDb);
    settings.DominanceDb = DecibelOption(args, "dominance", settings.DominanceDb);
    // Keeps the level at which speech ends from lying above the one at which it begins. With an
    // offset of 6 dB, --onset 4 lowers the offset to 4; otherwise a turn could begin at a level
    // that already counts as silence.
    settings.OffsetDb = std::min(settings.OffsetDb, settings.OnsetDb);
    const std::string out_path = args.Get("output");

    try {
        TImpExp document;
        try {
            document.Load(path, false, false, -1);
            document.CheckComplete();
        } catch (const Exception& error) {
            throw Exception(path + ": " + error.Message());
        }
        if (!args.Has("allow-missing-sources")) {
            // Opened as the editing commands open them, for the same refusal.
            TExtendedSources::SetDiagnosticOutput(&std::cerr);
            // Opened for the check alone; the sources close again at the end of this block, before
            // the microphones are read.
            TExtendedSources sources;
            for (const TImpExp::TSource& record : document.sources) sources.AddFromRecord(record, path);
            cli::RefuseMissingSources(path, sources);
        }
        std::vector<TMicrophone> microphones;
        for (MicText& mic : mics) {
            if (mic.camera >= 0) {
                // Throws when the document has no such camera, so the loop below is sure to find a
                // record. It also stops at the first match, so path and offset come from the same
                // record.
                mic.microphone.Path = CameraFile(document, path, mic.camera);
                for (const TImpExp::TSource& source : document.sources)
                    if (source.Camera == mic.camera) {
                        mic.microphone.Offset_ms = source.Offset;
                        break;
                    }
            }
            microphones.push_back(mic.microphone);
        }
        // Progress is drawn only on a terminal, which keeps carriage returns out of logs and
        // redirected output.
        const bool terminal = isatty(STDERR_FILENO) == 1;
        auto shown = std::chrono::steady_clock::now();
        auto progress = [&](int64_t done_ms, int64_t total_ms) {
            const auto now = std::chrono::steady_clock::now();
            // Redraws at most every 200 ms, but lets the final call through at any time, so the
            // line ends at the full length and gets its newline.
            if (!terminal || (done_ms < total_ms && now - shown < std::chrono::milliseconds(200))) return;
            shown = now;
            std::fprintf(stderr, "\rlisten: %lld of %lld s", static_cast<long long>(done_ms / 1000),
                         static_cast<long long>(total_ms / 1000));
            if (done_ms >= total_ms) std::fputc('\n', stderr);
        };
        const std::vector<TSpeechInterval> intervals = AnalyseMicrophones(microphones, settings, progress);
        // Takes the microphones as well as the intervals, so it must be given the same list that
        // was analysed.
        ReplaceSpeakingEvents(document, intervals, microphones);
        cli::WriteDocument(document, out_path);
    } catch (const cli::UsageError&) {
        throw;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "montavo-cli listen: %s\n", error.what());
        return cli::kExitFailure;
    }
    return cli::kExitOk;
}

cli::CommandSpec ListenCommand()
{
    cli::CommandSpec command;
    command.name = "listen";
    command.summary = "find who speaks when from the microphones and write the document with those speaking events";
    command.usage = "DOC --mic PERSON=PATH[#CHANNEL]... [options] [-o OUT.xml]";
    command.description =
        "Reads one sound track per person, finds the turns in which each person speaks (a "
        "track counts for its own voice only: not for another's reaching it more quietly, nor "
        "for steady room noise or short noises, nor for sound without the marks of speech: "
        "ringing, beeps, alarms, chimes, music, clicks, knocks, bursts) and writes DOC with its \"Start speaking\" and \"Stop speaking\" events "
        "replaced by the found ones, each with its \"Person\", in the document's time unit. "
        "PATH#2 is the second channel of PATH (channels count from 1); a file of several "
        "channels without # is mixed to one; camera:N takes the sound of the document's camera N.";
    command.example = "montavo-cli listen lecture.xml --mic a=mic_a.wav --mic b=mic_b.wav -o found.xml";
    // Assigns the whole list, so anything added to command.options earlier would be lost. The
    // defaults given here are only shown to the user; the values used come from TVoiceSettings and
    // have to be kept equal by hand.
    command.options = {
        {"mic", 0, "PERSON=PATH", "a person's microphone: a sound or video file, PATH#N its N-th channel, camera:N the document's camera N", "", true},
        {"output", 'o', "OUT.xml", "where the document goes", "standard output"},
        {"detector", 0, "energy|webrtc", "voice test of a frame: energy above the room's noise floor, or the WebRTC voice detector as well", "energy"},
        {"min-speech", 0, "MS", "less voiced time than this is a noise, not a turn", "250"},
        {"min-silence", 0, "MS", "a pause at least this long ends a turn", "500"},
        {"onset", 0, "DB", "how far above the noise floor speech begins (it goes on down to 6 dB)", "12"},
        {"dominance", 0, "DB", "a track speaks only while it is at most this much below the loudest track", "8"},
        cli::AllowMissingSourcesOption(),
    };
    command.min_positional = 1;
    command.max_positional = 1;
    command.run = RunListen;
    return command;
}

}  // namespace

MONTAVO_COMMAND(ListenCommand());
