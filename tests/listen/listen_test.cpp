// Speaking turns found from microphone tracks made at test time (tests/listen/make-tracks:
// espeak-ng voices, 15 dB bleed, pink room noise, short bursts; tools/make-voice-meetings:
// a meeting of recorded voices and desktop sounds), and montavo-cli listen.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include "detectors/speechmarks.h"
#include "detectors/voiceactivity.h"
#include "events/eventwriter.h"
#include "events/impexp.h"
#include "media/avfile.h"
#include "tests/listen/meeting_score.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::RunCli;

// Times are in the unit of whatever was read: milliseconds, or frames for a document in frames. A
// stop of -1 marks a turn whose end has not been seen yet.
struct Turn {
    std::string person;
    int32_t start = 0, stop = 0;
};

// The tracks, made once for the whole program.
const fs::path& Tracks()
{
    // The static initialiser runs the script on first use only, so the tests may run in any order
    // or alone. It reports with ADD_FAILURE because ASSERT needs a function returning void; the
    // path is returned even then, and the tests that read the tracks fail after it.
    static const fs::path folder = [] {
        const fs::path path = clirun::ProcessFolder() / "tracks";
        const std::string command = std::string("python3 '") + MONTAVO_SOURCE_DIR +
                                    "/tests/listen/make-tracks' '" + path.string() + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "make-tracks failed";
        return path;
    }();
    return folder;
}

std::string Track(const std::string& name) { return (Tracks() / name).string(); }

// The first meeting of the real-sound set, made once for the whole program.
const fs::path& Meeting()
{
    static const fs::path folder = [] {
        const fs::path path = clirun::ProcessFolder() / "meetings";
        const std::string command = std::string("'") + MONTAVO_SOURCE_DIR + "/tools/make-voice-meetings' '" +
                                    path.string() + "' --meetings 1";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "make-voice-meetings failed";
        return path / "meeting0";
    }();
    return folder;
}

const std::vector<std::string> kMeetingPersons = {"a", "b", "c"};

std::vector<TMicrophone> MeetingMics()
{
    std::vector<TMicrophone> mics;
    for (const std::string& p : kMeetingPersons) mics.push_back({p, (Meeting() / ("mic_" + p + ".wav")).string(), 0});
    return mics;
}

// The turns come in the order of the file, and tests rely on it: 0 is a's first turn, 1 is b's, 2
// is a's second. If the file cannot be read the list is empty, which the size check in ExpectTruth
// catches.
std::vector<Turn> Truth()
{
    std::vector<Turn> turns;
    std::ifstream in(Tracks() / "truth.txt");
    Turn turn;
    while (in >> turn.person >> turn.start >> turn.stop) turns.push_back(turn);
    return turns;
}

// The last field is the channel: 0 mixes all channels of the file, and 1 and up pick one. The
// position in this list becomes the track number that Found turns back into a name.
std::vector<TMicrophone> ThreeMics()
{
    return {{"a", Track("mic_a.wav"), 0}, {"b", Track("mic_b.wav"), 0}, {"c", Track("mic_c.wav"), 0}};
}

// Intervals carry only a track index, so mics has to be the same list, in the same order, that was
// given to the analysis.
std::vector<Turn> Found(const std::vector<TSpeechInterval>& intervals, const std::vector<TMicrophone>& mics)
{
    std::vector<Turn> turns;
    for (const TSpeechInterval& i : intervals) turns.push_back({mics[size_t(i.Track)].Person, i.Start_ms, i.Stop_ms});
    return turns;
}

// Turns as text, so that two lists can be compared in one EXPECT_EQ and a failure prints both in
// full.
std::string Show(const std::vector<Turn>& turns)
{
    std::string text;
    for (const Turn& t : turns) text += t.person + " " + std::to_string(t.start) + "-" + std::to_string(t.stop) + "\n";
    return text;
}

// Every placed turn found once, both ends within 150 ms, and nothing else (c only ever
// carries bleed, noise and a burst; b's burst is shorter than the minimum speech).
void ExpectTruth(const std::vector<Turn>& found)
{
    const std::vector<Turn> truth = Truth();
    // A failed ASSERT leaves only this function, not the test that called it. Callers that index
    // the found turns afterwards need a size check of their own.
    ASSERT_EQ(truth.size(), 3u);
    ASSERT_EQ(found.size(), truth.size()) << Show(found);
    // Matching ignores the order. Together with the equal counts it also rules out extra turns: a
    // fourth one, from bleed or a burst, already fails on the size.
    for (const Turn& expected : truth) {
        bool matched = false;
        for (const Turn& f : found)
            matched = matched || (f.person == expected.person && std::abs(f.start - expected.start) <= 150 &&
                                  std::abs(f.stop - expected.stop) <= 150);
        EXPECT_TRUE(matched) << "no match for " << Show({expected}) << "found:\n" << Show(found);
    }
}

TEST(Listen, FindsEachPersonsTurnsAndNothingInBleedNoiseOrBursts)
{
    for (int detector : {TVoiceSettings::DetectorEnergy, TVoiceSettings::DetectorWebRtc}) {
        SCOPED_TRACE(detector == TVoiceSettings::DetectorEnergy ? "energy" : "webrtc");
        TVoiceSettings settings;
        settings.Detector = detector;
        const std::vector<TMicrophone> mics = ThreeMics();
        const std::vector<Turn> found = Found(AnalyseMicrophones(mics, settings), mics);
        ExpectTruth(found);
        // The turn change: b begins while a is still speaking, and both are heard.
        ASSERT_GE(found.size(), 2u);
        EXPECT_EQ(found[0].person, "a");
        EXPECT_EQ(found[1].person, "b");
        // The 300 ms leave room for the tolerance at both ends, so this shows a real overlap and
        // not just two turns that touch.
        EXPECT_GT(found[0].stop, found[1].start + 300) << Show(found);
    }
}

// A microphone by a fan: its noise is louder than the others' voices reach it, and louder
// than a's and b's quiet syllables on their own microphones; it must neither speak nor keep
// them from speaking.
TEST(Listen, ALoudSteadyNoiseOnOneMicrophone)
{
    std::vector<TMicrophone> mics = ThreeMics();
    // The fan comes last so that a, b and c keep their track numbers. The truth has no turn for d,
    // so a single turn found on it breaks the count.
    mics.push_back({"d", Track("mic_d.wav"), 0});
    ExpectTruth(Found(AnalyseMicrophones(mics, {}), mics));
}

TEST(Listen, SettingsDecideWhatIsATurn)
{
    const std::vector<TMicrophone> mics = ThreeMics();
    TVoiceSettings settings;
    settings.MinSpeech_ms = 100;  // the bursts of 150 and 180 ms are long enough, but no speech
    ExpectTruth(Found(AnalyseMicrophones(mics, settings), mics));

    settings.MinSpeech_ms = 1500;  // a's answer of 1.2 s is too short now
    std::vector<Turn> found = Found(AnalyseMicrophones(mics, settings), mics);
    ASSERT_EQ(found.size(), 2u) << Show(found);
    EXPECT_EQ(found[0].person, "a");
    EXPECT_EQ(found[1].person, "b");

    settings = {};
    settings.MinSilence_ms = 4000;  // a's pause of 3.4 s no longer ends the turn
    found = Found(AnalyseMicrophones(mics, settings), mics);
    ASSERT_EQ(found.size(), 2u) << Show(found);
    EXPECT_EQ(found[0].person, "a");
    EXPECT_NEAR(found[0].stop, Truth()[2].stop, 150);
}

TEST(Listen, ChannelsOfOneFile)
{
    const std::vector<TMicrophone> separate = {{"a", Track("mic_a.wav"), 0}, {"b", Track("mic_b.wav"), 0}};
    const std::vector<TMicrophone> channels = {{"a", Track("stereo.wav"), 1}, {"b", Track("stereo.wav"), 2}};
    // Compared as exact text, without tolerance: reading a channel out of a shared file must give
    // the very same turns as reading a file of its own.
    EXPECT_EQ(Show(Found(AnalyseMicrophones(separate, {}), separate)),
              Show(Found(AnalyseMicrophones(channels, {}), channels)));
    // Mixed to one, a and b come out of one track: a's and b's turns merge into one person's.
    const std::vector<TMicrophone> mixed = {{"x", Track("stereo.wav"), 0}};
    const std::vector<Turn> found = Found(AnalyseMicrophones(mixed, {}), mixed);
    // a's first turn and b's overlap, so in the mix they are one, from a's start to b's stop. a's
    // second turn comes after a pause and stays separate.
    ASSERT_EQ(found.size(), 2u) << Show(found);
    EXPECT_NEAR(found[0].start, Truth()[0].start, 150);
    EXPECT_NEAR(found[0].stop, Truth()[1].stop, 150);
}

// Live sound comes in per-step blocks of whatever rate the sources have: the same changes
// come out as from the whole files, each as soon as it is certain.
TEST(Listen, StepByStepGivesTheSameTurns)
{
    for (const auto& mics : {ThreeMics(), MeetingMics()}) {
        SCOPED_TRACE(mics[0].Path);
        std::vector<std::vector<int16_t>> samples;
        for (const TMicrophone& mic : mics) {
            auto file = OpenMicrophone(mic);
            std::vector<int16_t> all;
            while (file->GetAudioPosition() < file->GetAudioLength()) {
                int size = 0;
                const uint8_t* data = file->GetAudio(size);
                if (size == 0) break;
                all.insert(all.end(), reinterpret_cast<const int16_t*>(data),
                           reinterpret_cast<const int16_t*>(data) + size / 2);
            }
            samples.push_back(std::move(all));
        }
        TVoiceActivity live;
        for (size_t k = 0; k < mics.size(); k++) live.AddTrack();
        std::vector<TSpeechChange> changes;
        const int step = 16000 * 40 / 1000;
        int32_t latest_lag = 0;
        for (size_t at = 0; at < samples[0].size(); at += step) {
            for (size_t k = 0; k < mics.size(); k++)
                live.Push(int(k), samples[k].data() + at, int(std::min<size_t>(step, samples[k].size() - at)), 1, 16000, 0);
            for (const TSpeechChange& change : live.Advance()) {
                if (change.Start) latest_lag = std::max(latest_lag, live.Judged_ms() - change.Time_ms);
                changes.push_back(change);
            }
        }
        for (const TSpeechChange& change : live.Finish()) changes.push_back(change);
        const std::string whole = Show(Found(AnalyseMicrophones(mics, {}), mics));
        EXPECT_EQ(Show(Found(ChangesToIntervals(changes), mics)), whole);
        EXPECT_GT(whole.size(), 20u);
        // A start is known after the minimum speech, once the marks of speech have shown.
        EXPECT_LE(latest_lag, 1000);
    }
}

// A meeting of recorded voices of four languages, with phones, alarms, a shutter, chimes,
// message sounds, warnings, a bin emptied, knocks and clicks played loud into the
// microphones: each person's turns are found, and no sound starts or breaks one.
TEST(Listen, RealVoicesAndSoundsOfAMeeting)
{
    const std::vector<meeting::TItem> truth = meeting::ReadTruth((Meeting() / "truth.txt").string());
    ASSERT_GE(std::count_if(truth.begin(), truth.end(), [](const meeting::TItem& i) { return i.kind == "sound"; }), 8);
    for (int detector : {TVoiceSettings::DetectorEnergy, TVoiceSettings::DetectorWebRtc}) {
        SCOPED_TRACE(detector == TVoiceSettings::DetectorEnergy ? "energy" : "webrtc");
        TVoiceSettings settings;
        settings.Detector = detector;
        const std::vector<TMicrophone> mics = MeetingMics();
        const std::vector<TSpeechInterval> found = AnalyseMicrophones(mics, settings);
        const meeting::TScore score = meeting::Score(truth, found, kMeetingPersons);
        for (const auto& [person, f1] : score.f1) EXPECT_GE(f1, 0.90) << person << "\n" << Show(Found(found, mics));
        EXPECT_EQ(score.false_starts, std::vector<std::string>{});
        EXPECT_EQ(score.broken, std::vector<std::string>{});
    }
}

// The pitch of a frame: a tone above the voice's range is not taken for a low voice at a
// multiple of its period; a voice-like pulse train is found at its fundamental; noise has
// no clear period; a moving spectrum moves, a held one does not.
TEST(Listen, SpeechMarksOfAFrame)
{
    struct Case {
        const char* name;
        std::function<float(int)> signal;  // sample n at 16 kHz
        float pitch;                       // 0: no pitch within 1 %
        bool periodic;
    };
    const double pi = 3.14159265358979323846;
    uint32_t seed = 1;
    auto noise = [&seed](int) {
        seed = seed * 1664525u + 1013904223u;
        return float(int32_t(seed) / 2147483648.0);
    };
    const std::vector<Case> cases = {
        {"tone of 1 kHz", [&](int n) { return float(std::sin(2 * pi * 1000 * n / 16000)); }, 1000, true},
        {"tone of 2.5 kHz", [&](int n) { return float(std::sin(2 * pi * 2500 * n / 16000)); }, 2500, true},
        {"pulses of 120 Hz", [&](int n) { return float(std::exp(-0.02 * (n % 133)) * std::sin(2 * pi * 700 * (n % 133) / 16000)); }, 16000.0f / 133, true},
        {"sawtooth of 210 Hz", [&](int n) { return float(std::fmod(n * 210.0 / 16000, 1.0) - 0.5); }, 210, true},
        {"white noise", noise, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSpeechMarks marks;
        std::vector<float> samples(TSpeechMarks::kWindow * 2);
        for (size_t n = 0; n < samples.size(); n++) samples[n] = c.signal(int(n)) * 8000;
        marks.Add(samples.data(), int(samples.size()));
        const TFrameMarks m = marks.Measure();
        if (c.periodic) {
            EXPECT_NEAR(m.Pitch_hz, c.pitch, c.pitch * 0.01);
            EXPECT_GT(m.Periodicity, 0.8);
        } else {
            EXPECT_LT(m.Periodicity, 0.5);
        }
    }
    // Change: the same tone measured again has not moved; a jump to another has.
    TSpeechMarks marks;
    std::vector<float> block(160);
    auto feed = [&](double hz, int blocks) {
        TFrameMarks last;
        for (int b = 0; b < blocks; b++) {
            for (size_t n = 0; n < block.size(); n++) block[n] = float(8000 * std::sin(2 * pi * hz * double(b * 160 + int(n)) / 16000));
            marks.Add(block.data(), int(block.size()));
            last = marks.Measure();
        }
        return last;
    };
    EXPECT_LT(feed(300, 10).Change, 0.01);
    EXPECT_GT(feed(1700, 2).Change, 0.5);
}
// ---- the document ---------------------------------------------------------------------------

// Everything a container holds, one line per item; speaking events left out when asked.
std::string Describe(const TImpExp& c, bool speaking)
{
    std::ostringstream out;
    out << "frames " << c.TimeInFrames << "\n";
    for (const auto& g : c.groups) out << "group " << g.Name << " " << g.Meaning << " " << g.Enabled << "\n";
    for (const auto& t : c.types) {
        out << "type " << t.Name << " " << t.Key << " " << t.Group << " " << t.GroupIndex << " " << t.Offset;
        for (const auto& p : t.Parameters) out << " " << p.Name << "=" << p.Value;
        for (const auto& s : t.SecondaryKeys) {
            out << " secondary " << s.Key << " " << s.Offset;
            for (const auto& p : s.Parameters) out << " " << p.Name << "=" << p.Value;
        }
        out << "\n";
    }
    for (const auto& s : c.sources)
        out << "source " << s.FileName << " " << s.Camera << " " << s.Offset << " " << s.Length << " " << s.Width << " "
            << s.Height << " " << s.Loop << " " << s.Rate << "/" << s.Scale << "\n";
    for (const auto& e : c.events) {
        // An event stores its type as an index into the types of its own container. Printing the
        // name keeps the text comparable between two containers.
        const std::string& type = c.types[size_t(e->Type)].Name;
        if (!speaking && (type == "Start speaking" || type == "Stop speaking")) continue;
        out << e->Time << " " << type << " [" << e->Text << "]";
        // Parameters are printed in stored order and none are merged, so a repeated name, a
        // changed order or a lost empty value all show up as a difference.
        for (const auto& p : e->Parameters) out << " " << p.Name << "=" << p.Value;
        out << "\n";
    }
    return out.str();
}

// A stop closes the open turn of the same person, so this needs the events in order of time. A
// stop without a start before it is dropped, and a turn that is never stopped keeps -1 and will
// not match the truth.
std::vector<Turn> SpeakingTurns(const TImpExp& c)
{
    std::vector<Turn> turns;
    for (const auto& e : c.events) {
        const std::string& type = c.types[size_t(e->Type)].Name;
        const std::string person = ReadTextOr(e->Parameters, "Person", "");
        if (type == "Start speaking") turns.push_back({person, e->Time, -1});
        if (type == "Stop speaking")
            for (Turn& t : turns)
                if (t.person == person && t.stop < 0) t.stop = e->Time;
    }
    return turns;
}

TEST(Listen, WrittenDocumentReadsAsTheSame)
{
    TImpExp original;
    original.Load(MONTAVO_SOURCE_DIR "/examples/lecture.xml", false, false, -1);
    // A name given twice and an empty value survive too.
    original.AddEvent(20000, "Note", {{"Camera", "1"}, {"Who", ""}, {"Camera", "2"}});
    const std::string path = (clirun::TestFolder() / "again.xml").string();
    SaveDocument(original, path);
    TImpExp again;
    again.Load(path, false, false, -1);
    EXPECT_EQ(Describe(again, true), Describe(original, true));

    // The folder "no" does not exist. Saving must report that by throwing rather than create the
    // folder or fail silently.
    EXPECT_THROW(SaveDocument(original, (clirun::TestFolder() / "no" / "such.xml").string()), TError);
}

TEST(Listen, CommandReplacesTheSpeakingEvents)
{
    const fs::path folder = clirun::TestFolder();
    const std::string out = (folder / "found.xml").string();
    const std::string mics = " --mic a=" + Track("mic_a.wav") + " --mic b=" + Track("stereo.wav") + "#2 --mic c=" +
                             Track("mic_c.wav");
    // The example's cameras are not there: only its events matter here.
    const std::string example = std::string(MONTAVO_SOURCE_DIR) + "/examples/lecture.xml --allow-missing-sources";
    const auto run = RunCli("listen " + example + mics + " -o " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    TImpExp original, found;
    original.Load(MONTAVO_SOURCE_DIR "/examples/lecture.xml", false, false, -1);
    found.Load(out, false, false, -1);
    EXPECT_EQ(Describe(found, false), Describe(original, false));
    ExpectTruth(SpeakingTurns(found));

    // Without -o the document goes to standard output.
    const auto printed = RunCli("listen " + example + mics);
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.out, clirun::ReadAll(out));
}

// camera:N takes the sound of the document's camera, found beside the document, and shifts
// its turns by the camera's offset; a document in frames gets frame times.
TEST(Listen, CameraSoundAndFrameTimes)
{
    const fs::path folder = clirun::TestFolder();
    fs::copy_file(Track("mic_b.wav"), folder / "cam2.wav");
    std::ofstream(folder / "doc.xml") << R"(<?xml version="1.0"?>
<AVEvents><File><TimeFormat>Frames</TimeFormat>
<Source Camera="1" Offset="0" Rate="25" Scale="1" Length="400">cam1.avi</Source>
<Source Camera="2" Offset="1000" Rate="25" Scale="1" Length="400">cam2.wav</Source>
</File></AVEvents>
)";
    const auto run = RunCli("listen --allow-missing-sources " + (folder / "doc.xml").string() + " --mic a=" +
                            Track("mic_a.wav") + " --mic b=camera:2 -o " + (folder / "out.xml").string());
    ASSERT_EQ(run.status, 0) << run.err;
    TImpExp found;
    found.Load((folder / "out.xml").string(), false, false, -1);
    EXPECT_TRUE(found.TimeInFrames);
    std::vector<Turn> turns = SpeakingTurns(found);
    std::vector<Turn> expected = Truth();
    ASSERT_EQ(turns.size(), expected.size()) << Show(turns);
    for (size_t k = 0; k < turns.size(); k++) {
        const int32_t shift = expected[k].person == "b" ? 1000 : 0;
        EXPECT_EQ(turns[k].person, expected[k].person);
        EXPECT_NEAR(turns[k].start, (expected[k].start + shift) / 40.0, 4);
        EXPECT_NEAR(turns[k].stop, (expected[k].stop + shift) / 40.0, 4);
    }
}

TEST(Listen, Errors)
{
    const std::string lecture = std::string(MONTAVO_SOURCE_DIR) + "/examples/lecture.xml";
    const std::string doc = lecture + " --allow-missing-sources";  // its cameras are not there
    const std::string a = " --mic a=" + Track("mic_a.wav");
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {doc + " --mic a=" + Track("missing.wav"), 1, "missing.wav: no such file"},
        {doc + " --mic a=" + Track("truth.txt"), 1, "cannot read sound from"},
        {doc + " --mic a=" + Track("stereo.wav") + "#3", 1, "has no channel 3 (it has 2)"},
        {doc + " --mic a=" + Track("mic_a.wav") + "#2", 1, "has no channel 2 (it has 1)"},
        {doc + " --mic a=" + Track("empty.wav"), 1, "holds no sound"},
        {doc + " --mic a=camera:9", 1, "the document has no camera 9"},
        {lecture + a, 1, "lecture.xml: source cams\\cam1.avi: No such file or directory (looked for in "},
        {Track("truth.txt") + a, 1, "truth.txt: "},
        {doc + a + " -o " + Track("no/such/out.xml"), 1, "Could not write file!"},
        {doc, 2, "at least one --mic"},
        {doc + " --mic a", 2, "--mic: a microphone is PERSON=PATH"},
        {doc + " --mic =x.wav", 2, "PERSON=PATH"},
        {doc + " --mic a=x.wav#0", 2, "channels count from 1"},
        {doc + " --mic a=camera:", 2, "camera number"},
        {doc + a + " --min-speech 5", 2, "--min-speech"},
        {doc + a + " --min-silence x", 2, "--min-silence"},
        {doc + a + " --onset -3", 2, "--onset"},
        {doc + a + " --detector neural", 2, "--detector"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto run = RunCli("listen " + c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace

namespace {

// ---- live, in "RT + Detectors" ------------------------------------------------------------

// The speaking facts of decide's result list that came from the voice detector (they have no
// camera).
std::vector<Turn> SpeakingFacts(const std::string& decisions)
{
    std::vector<Turn> turns;
    std::istringstream in(decisions);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 tests for a prefix: it can match only at the start of the line.
        const bool start = line.rfind("event_start_speaking(", 0) == 0;
        if ((!start && line.rfind("event_stop_speaking(", 0) != 0) || line.find("(camera,") != std::string::npos)
            continue;
        const size_t open = line.find('(') + 1;
        // The time follows the opening bracket directly, and stoi stops at the first character
        // that is not a digit.
        const int32_t time = std::stoi(line.substr(open));
        // 9 is the length of "(person, ", so this is where the name begins; it runs to the next
        // closing bracket.
        const size_t person = line.find("(person, ") + 9;
        const std::string who = line.substr(person, line.find(')', person) - person);
        if (start) {
            turns.push_back({who, time, -1});
        } else {
            for (Turn& t : turns)
                if (t.person == who && t.stop < 0) t.stop = time;
        }
    }
    // The facts need not be listed by start time, while the offline turns they are compared with
    // are. Sorting waits until the stops are paired, and being stable it keeps equal starts in
    // listed order.
    std::stable_sort(turns.begin(), turns.end(), [](const Turn& a, const Turn& b) { return a.start < b.start; });
    return turns;
}

// A document whose two sources are a's and b's microphones, with c's as a file of its own,
// and a camera to edit.
TEST(Listen, LiveFromTheSourcesSound)
{
    const fs::path folder = clirun::TestFolder();
    for (const char* name : {"mic_a.wav", "mic_b.wav", "mic_c.wav"}) fs::copy_file(Track(name), folder / name);
    const std::string camera = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 12 "
                               "-pix_fmt yuv420p '" + (folder / "cam.mp4").string() + "'";
    ASSERT_EQ(std::system(camera.c_str()), 0);
    auto document = [&](const std::string& detector) {
        const fs::path path = folder / (detector.empty() ? "silent.xml" : "live.xml");
        std::ofstream(path) << R"(<?xml version="1.0"?>
<AVEvents><EventTypes><Type><ID>1</ID><Name>Detector</Name></Type></EventTypes>
<File><TimeFormat>Milliseconds</TimeFormat>
<Source Camera="1" Offset="0" Rate="25" Scale="1">mic_a.wav</Source>
<Source Camera="2" Offset="0" Rate="25" Scale="1">mic_b.wav</Source>
<Source Camera="3">cam.mp4</Source>
)" + detector + R"(
</File></AVEvents>
)";
        return path.string();
    };
    const std::string voice =
        R"(<Event><ID>1</ID><Time>0</Time><Parameters Name="Voice" Camera="1" Mic1="a=camera:1" Mic2="b=camera:2#1" Mic3="c=mic_c.wav"/></Event>)";
    const std::vector<TMicrophone> mics = ThreeMics();
    const std::string offline = Show(Found(AnalyseMicrophones(mics, {}), mics));
    for (const char* queue : {"0", "2"}) {
        SCOPED_TRACE(std::string("detector queue ") + queue);
        const auto run = RunCli("decide " + document(voice) + " --mode rt-detectors --until 11000 --detector-queue " + queue);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<Turn> live = SpeakingFacts(run.out);
        EXPECT_EQ(Show(live), offline);
        ExpectTruth(live);
    }
    // Without the microphones named, and in other modes, the voice detector finds nothing.
    for (const std::string& arguments : {document("") + " --mode rt-detectors", document(voice) + " --mode rt"}) {
        const auto run = RunCli("decide " + arguments + " --until 4000");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Show(SpeakingFacts(run.out)), "") << arguments;
    }
}

}  // namespace
