/*
 * Turns the sound of the named microphones into speaking events while the clock runs. The first
 * sound step reads the parameters, opens the microphone files and builds one analysis track per
 * usable microphone; it sets the starting time and pushes no sound. A later step that moves the
 * clock forward pushes ring blocks, file blocks or silence into the tracks, then has them judged
 * and the changes inserted as events. A microphone's index in Mics doubles as its track number, so
 * the two must stay in the same order.
 */
#include "detectors/voicedetector.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "detectors/voiceactivity.h"
#include "imaging/fstools.h"
#include "imaging/wave.h"
#include "media/avfile.h"
#include "media/sources.h"
#include "platform/exception.h"
#include "platform/textcase.h"

namespace {

std::string Slashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace

TVoiceDetector::TVoiceDetector() { Name = "Voice"; }

// Defined here because the header only forward-declares TAVFile and TVoiceActivity, and unique_ptr
// needs the complete types to delete them.
TVoiceDetector::~TVoiceDetector() = default;

// Clearing Configured makes the next ProcessSound configure again, which reopens the files from
// their beginning and takes a new Base.
void TVoiceDetector::Reset()
{
    TDetector::Reset();
    Mics.clear();
    Activity.reset();
    Configured = false;
    LastTime = Base = 0;
}

void TVoiceDetector::Configure()
{
    // Set before anything can fail, so a bad parameter is reported once and not at every step.
    Configured = true;
    TVoiceSettings settings;
    auto number = [&](const char* name, auto& value) {
        float read = 0;
        try {
            // Adding 0 strips the reference from the type, giving int or float: 250.7 becomes 250
            // for a duration. A missing or negative value leaves the default in place.
            if (ReadFloat(Parameters, name, read) && read >= 0) value = decltype(value + 0)(read);
        } catch (const EConvertError&) {
            Diagnostic("Voice: " + std::string(name) + " is not a number");
        }
    };
    number("MinSpeech", settings.MinSpeech_ms);
    number("MinSilence", settings.MinSilence_ms);
    number("Onset", settings.OnsetDb);
    number("Dominance", settings.DominanceDb);
    // Speech must not need a higher level to go on than to begin: an Onset of 4 pulls the default
    // Offset of 6 down to 4.
    settings.OffsetDb = std::min(settings.OffsetDb, settings.OnsetDb);
    if (platform::AnsiSameText(ReadTextOr(Parameters, "Voice", "energy"), "webrtc"))
        settings.Detector = TVoiceSettings::DetectorWebRtc;
    for (const ee::TParameter& parameter : Parameters) {
        // At least one character must follow "Mic", so "Mic1" passes and a bare "Mic" does not.
        if (parameter.Name.size() < 4 || !platform::AnsiSameText(parameter.Name.substr(0, 3), "Mic")) continue;
        TMic mic;
        try {
            const TMicrophone parsed = ParseMicrophone(parameter.Value, mic.Camera);
            mic.Person = parsed.Person;
            mic.Channel = parsed.Channel;
            if (mic.Camera < 0) {
                TMicrophone file = parsed;
                file.Path = Slashes(parsed.Path);
                mic.File = OpenMicrophone(file);
                mic.Rate = mic.File->GetAudioFormat().SampleRate;
            }
        } catch (const Exception& error) {
            Diagnostic("Voice: " + parameter.Name + ": " + error.Message());
            // A microphone that fails is left out and the others still run; tracks are added after
            // this loop, so their numbers have no gaps.
            continue;
        }
        Mics.push_back(std::move(mic));
    }
    if (Mics.empty()) return;
    Activity = std::make_unique<TVoiceActivity>(settings);
    for (size_t k = 0; k < Mics.size(); k++) Activity->AddTrack();
}

void TVoiceDetector::ProcessSound(std::int32_t time_ms, TExtendedSources& sources)
{
    if (!Configured) {
        // Relative microphone files lie beside the sources' files when not found from here.
        for (ee::TParameter& parameter : Parameters) {
            if (parameter.Name.size() < 4 || !platform::AnsiSameText(parameter.Name.substr(0, 3), "Mic")) continue;
            const size_t equals = parameter.Value.find('=');
            if (equals == std::string::npos) continue;
            const std::string path = Slashes(parameter.Value.substr(equals + 1));
            std::error_code error;
            if (path.rfind("camera:", 0) == 0 || std::filesystem::path(path).is_absolute()) continue;
            const std::string bare = path.substr(0, path.rfind('#') == std::string::npos ? path.size() : path.rfind('#'));
            if (std::filesystem::exists(bare, error)) continue;
            for (int n = 0; n < sources.Count(); n++) {
                const std::string folder = Slashes(ExtractDir(sources[n].FileName));
                if (!folder.empty() && std::filesystem::exists(folder + bare, error)) {
                    // The person and any channel suffix survive: "ANNA=mic.wav#2" with the folder
                    // "D:/rec/" becomes "ANNA=D:/rec/mic.wav#2".
                    parameter.Value = parameter.Value.substr(0, equals + 1) + folder + path;
                    break;
                }
            }
        }
        Configure();
        LastTime = Base = time_ms;
    }
    // The configuring call also ends here, since LastTime was just set to time_ms. If the clock
    // steps back, LastTime stays put and nothing is pushed until the clock passes it, so no
    // stretch is heard twice.
    if (!Activity || time_ms <= LastTime) {
        LastTime = std::max(LastTime, time_ms);
        return;
    }
    const int64_t step_ms = time_ms - LastTime;
    std::vector<int16_t> silence;
    for (size_t k = 0; k < Mics.size(); k++) {
        TMic& mic = Mics[k];
        bool pushed = false;
        if (mic.Camera >= 0) {
            // The newest ring slot holds the sound of the step that ends at time_ms.
            for (int n = 0; n < sources.Count() && !pushed; n++) {
                TExtendedSource& source = sources[n];
                if (source.Camera != mic.Camera) continue;
                const int depth = sources.GetDepth();
                if (source.Ring.size() != size_t(depth) + 1) break;
                // The slot just before the ring index, wrapping round: depth 4 and index 2 give (2
                // + 4) % 5 = slot 1.
                const TWave* wave = source.Ring[size_t((sources.GetRingIndex() + depth) % (depth + 1))].Wave.get();
                if (wave && wave->SampleFrames() > 0 && mic.Channel <= wave->Channels) {
                    // Kept so that silence pushed in a later step has the same rate as the sound
                    // before it.
                    mic.Rate = wave->SampleRate;
                    Activity->Push(int(k), reinterpret_cast<const int16_t*>(wave->Data), wave->SampleFrames(),
                                   wave->Channels, wave->SampleRate, mic.Channel);
                    pushed = true;
                }
                break;
            }
        } else if (mic.File) {
            // Sample frames wanted by now: 2000 ms at 48000 Hz is 96000. The product needs 64
            // bits, as it would overflow 32 after about 45 s at that rate.
            const int64_t due = int64_t(time_ms) * mic.Rate / 1000;
            const TAVFile::TAudioFormat format = mic.File->GetAudioFormat();
            try {
                while (mic.Read < due && mic.File->GetAudioPosition() < mic.File->GetAudioLength()) {
                    int size = 0;
                    const uint8_t* data = mic.File->GetAudio(size);
                    // Two bytes per sample and channel: 4096 bytes of stereo are 1024 sample
                    // frames.
                    const int count = size / (2 * format.Channels);
                    if (count <= 0) break;
                    Activity->Push(int(k), reinterpret_cast<const int16_t*>(data), count, format.Channels,
                                   format.SampleRate, mic.Channel);
                    mic.Read += count;
                    pushed = true;
                }
            } catch (const TAVFile::AVFileError& error) {
                Diagnostic("Voice: " + mic.Person + ": " + error.what());
                // Without a file the microphone falls through to the silence below in later steps,
                // so its track does not hold up the others.
                mic.File.reset();
            }
            // Blocks may overshoot the step; when an earlier one already covers it, adding silence
            // would push the track ahead.
            if (mic.Read >= due) pushed = true;
        }
        if (!pushed) {
            // No sound this step (a source that ended or has none): silence keeps the tracks
            // on one clock.
            silence.assign(size_t(step_ms * mic.Rate / 1000), 0);
            Activity->Push(int(k), silence.data(), int(silence.size()), 1, mic.Rate, 0);
        }
    }
    LastTime = time_ms;
    // Called after all microphones have pushed, because a frame is judged once every track has it
    // complete.
    Emit(Activity->Advance());
}

void TVoiceDetector::Emit(const std::vector<TSpeechChange>& changes)
{
    for (const TSpeechChange& change : changes) {
        const int32_t type = BuiltInTypeFor(change.Start ? btStartSpeaking : btStopSpeaking);
        auto event = std::make_unique<ee::TEvent>();
        event->Type = type;
        // Changes are timed from the first sound pushed: with Base 5000, a change at 1200 ms
        // becomes an event at 6200.
        event->Time = Base + change.Time_ms;
        event->Parameters = {{"Person", Mics[size_t(change.Track)].Person}};
        InsertEvent(std::move(event));
    }
}
