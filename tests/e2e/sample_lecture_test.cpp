// The sample lecture from end to end: the generated document and media agree, the built-in
// rules with the default configuration decide it, and montavo-cli renders it to a file that
// the FFmpeg backend reads back.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "events/events.h"
#include "events/impexp.h"
#include "media/fffile.h"
#include "tests/support/cli_run.h"

namespace {

// A cut of the lecture: the introduction of every camera, a question from the audience, the
// answer and the first slide change (at about 20 s) with the board shown after it, early
// enough before the end, where the rules stop using cut-outs.
constexpr int kCutSeconds = 34;
constexpr int kStepMs = 40;
constexpr int kWidth = 720, kHeight = 576;

namespace fs = std::filesystem;

using clirun::CliRun;
using clirun::Quote;
using clirun::RunCli;
using clirun::TestFolder;

// Made once per build tree; the lock keeps test processes that run at once from making it
// together.
const std::string& SampleDocument()
{
    static const std::string document = [] {
        const fs::path dir = fs::path(MONTAVO_BINARY_DIR) / "test-media" /
                             ("sample-lecture-" + std::to_string(kCutSeconds));
        fs::create_directories(dir.parent_path());
        const std::string command =
            "flock " + Quote(dir.string() + ".lock") + " " MONTAVO_SOURCE_DIR
            "/examples/make-sample-lecture --seconds " + std::to_string(kCutSeconds) +
            " --out " + Quote(dir.string()) + " >/dev/null";
        if (std::system(command.c_str()) != 0)
            return std::string();
        return (dir / "lecture.xml").string();
    }();
    return document;
}

// What the document says about the lecture, read by the project's own loader.
struct Lecture {
    struct Turn {
        std::string person;
        int start_ms, stop_ms;
    };
    struct Position {
        int time_ms, camera;
        std::string person;
        float x, y;
    };
    std::vector<TImpExp::TSource> sources;
    std::vector<Turn> turns;
    std::vector<Position> heads, hands;
    std::map<std::string, int> counts;  // events by type name

    // The person speaking at t, if anyone.
    std::optional<std::string> SpeakerAt(int t) const
    {
        for (const Turn& turn : turns)
            if (turn.start_ms <= t && t < turn.stop_ms)
                return turn.person;
        return std::nullopt;
    }
    // A head of the person in the camera within 600 ms of t, as the rules' visibility window.
    bool Shows(int camera, const std::string& person, int t) const
    {
        return std::any_of(heads.begin(), heads.end(), [&](const Position& head) {
            return head.camera == camera && head.person == person &&
                   std::abs(head.time_ms - t) <= 600;
        });
    }
};

Lecture ReadLecture(const std::string& path)
{
    TImpExp document;
    document.Load(path, false, false, -1);
    Lecture lecture;
    lecture.sources = document.sources;
    std::map<std::string, int> open_turns;
    for (const auto& event : document.events) {
        const std::string& type = document.types[size_t(event->Type)].Name;
        lecture.counts[type]++;
        const std::string person = ee::ReadTextOr(event->Parameters, "Person", "");
        if (type == "Start speaking") {
            open_turns[person] = event->Time;
        } else if (type == "Stop speaking") {
            if (open_turns.count(person))
                lecture.turns.push_back({person, open_turns[person], event->Time});
            open_turns.erase(person);
        } else if (type == "Head" || type == "Hand") {
            Lecture::Position position{event->Time, 0, person, 0, 0};
            ee::ReadInt(event->Parameters, "Camera", position.camera);
            ee::ReadFloat(event->Parameters, "CenterX", position.x);
            ee::ReadFloat(event->Parameters, "CenterY", position.y);
            (type == "Head" ? lecture.heads : lecture.hands).push_back(position);
        }
    }
    for (const auto& [person, start] : open_turns)  // a turn the cut ends
        lecture.turns.push_back({person, start, kCutSeconds * 1000});
    return lecture;
}

// One decision of the result list: its time, camera and whether it is the camera alone.
struct Decision {
    int time_ms;
    int camera;
    bool plain;
    bool board;
};

std::vector<Decision> ParseDecisions(const std::string& text)
{
    static const std::regex line(R"(^event_output\((-?\d+), \[\(camera, (-?\d+)\)(.*)\]\)\.$)");
    std::vector<Decision> decisions;
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        std::smatch m;
        if (!std::regex_match(row, m, line))
            continue;
        decisions.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3].length() == 0,
                             m[3].str().find("perspective") != std::string::npos});
    }
    std::sort(decisions.begin(), decisions.end(),
              [](const Decision& a, const Decision& b) { return a.time_ms < b.time_ms; });
    return decisions;
}

// The newest decision at or before t.
const Decision* DecisionAt(const std::vector<Decision>& decisions, int t)
{
    const Decision* found = nullptr;
    for (const Decision& d : decisions)
        if (d.time_ms <= t)
            found = &d;
    return found;
}

fs::path SampleFile(const std::string& name) { return fs::path(SampleDocument()).parent_path() / name; }

uint32_t PixelAt(const uint8_t* frame, int x, int y)
{
    const uint8_t* p = frame + (size_t(y) * kWidth + x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

int ColourDistance(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int shift : {0, 8, 16})
        d = std::max(d, std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)));
    return d;
}

// Mean absolute difference of two BGRA pictures of the sample's size, sampled on a grid.
double MeanDifference(const uint8_t* a, const uint8_t* b)
{
    double sum = 0;
    int n = 0;
    for (int y = 2; y < kHeight; y += 8)
        for (int x = 2; x < kWidth; x += 8)
            for (int c = 0; c < 3; ++c, ++n)
                sum += std::abs(int(a[(size_t(y) * kWidth + x) * 4 + c]) -
                                int(b[(size_t(y) * kWidth + x) * 4 + c]));
    return sum / n;
}

TEST(SampleLecture, DocumentDescribesWhatTheCamerasShow)
{
    ASSERT_FALSE(SampleDocument().empty()) << "examples/make-sample-lecture failed";
    const Lecture lecture = ReadLecture(SampleDocument());
    ASSERT_EQ(lecture.sources.size(), 4u);
    for (const TImpExp::TSource& source : lecture.sources) {
        EXPECT_EQ(source.Length, kCutSeconds * 1000 / kStepMs) << source.FileName;
        EXPECT_EQ(source.Rate / source.Scale, 25u) << source.FileName;
    }
    // Every event kind the rules import, with the names they import them by.
    EXPECT_EQ(lecture.counts.at("Prezentation board"), 1);
    EXPECT_EQ(lecture.counts.at("Prezentation exchange"), 1);
    // The cut may end inside a turn.
    const int open_turns = lecture.counts.at("Start speaking") - lecture.counts.at("Stop speaking");
    EXPECT_TRUE(open_turns == 0 || open_turns == 1) << open_turns;
    std::set<std::string> speakers;
    for (const auto& turn : lecture.turns) {
        EXPECT_LT(turn.start_ms, turn.stop_ms);
        speakers.insert(turn.person);
    }
    EXPECT_EQ(speakers, (std::set<std::string>{"a", "b"}));  // the lecturer and a question
    // Heads every frame: the lecturer in cameras 1 and 2 (when he is in the picture), each
    // listener in their own camera.
    std::map<std::pair<int, std::string>, int> per_view;
    for (const auto& head : lecture.heads)
        per_view[{head.camera, head.person}]++;
    const int samples = kCutSeconds * 1000 / kStepMs;
    EXPECT_EQ(per_view[std::make_pair(1, std::string("a"))], samples);
    EXPECT_GT(per_view[std::make_pair(2, std::string("a"))], samples / 2);
    EXPECT_EQ(per_view[std::make_pair(3, std::string("b"))], samples);
    EXPECT_EQ(per_view[std::make_pair(4, std::string("c"))], samples);
    EXPECT_EQ(per_view.size(), 4u);

    // The positions are where the people were drawn: a face or a hand lies under every
    // centre (checked every 4 s, in the decoded camera files).
    const uint32_t kSkin = 0xf0c8a0;
    std::map<int, std::unique_ptr<TFFFile>> files;
    int checked = 0;
    for (const auto* list : {&lecture.heads, &lecture.hands}) {
        for (const auto& at : *list) {
            if (at.time_ms % 4000 != 0)
                continue;
            auto& file = files[at.camera];
            if (!file) {
                file = std::make_unique<TFFFile>();
                file->Open(SampleFile("cam" + std::to_string(at.camera) + ".mp4").string(),
                           TAVFile::ModeRead, TAVFile::StreamVideo, true);
            }
            const uint8_t* frame = file->GetFrameAt(at.time_ms / kStepMs);
            const uint32_t colour = PixelAt(frame, int(at.x), int(at.y));
            EXPECT_LE(ColourDistance(colour, kSkin), 40)
                << "camera " << at.camera << " person " << at.person << " at " << at.time_ms
                << " ms, (" << at.x << ", " << at.y << ") is " << std::hex << colour;
            ++checked;
        }
    }
    EXPECT_GT(checked, 40);
}

TEST(SampleLecture, DecisionsShowEveryCameraAndMostlyTheSpeaker)
{
    ASSERT_FALSE(SampleDocument().empty()) << "examples/make-sample-lecture failed";
    const CliRun run = RunCli("decide --mode half-rt " + Quote(SampleDocument()));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Decision> decisions = ParseDecisions(run.out);
    ASSERT_FALSE(decisions.empty()) << run.out;
    EXPECT_EQ(decisions.front().time_ms, 0);

    std::set<int> cameras;
    bool board = false;
    for (const Decision& d : decisions) {
        cameras.insert(d.camera);
        board = board || d.board;
    }
    EXPECT_EQ(cameras, (std::set<int>{1, 2, 3, 4}));
    EXPECT_TRUE(board) << "the rectified board is never shown after the slide change";

    const Lecture lecture = ReadLecture(SampleDocument());
    int speaking_steps = 0, speaker_shown = 0;
    for (int t = 0; t < kCutSeconds * 1000; t += kStepMs) {
        const std::optional<std::string> speaker = lecture.SpeakerAt(t);
        const Decision* decision = DecisionAt(decisions, t);
        if (!speaker || !decision)
            continue;
        ++speaking_steps;
        if (lecture.Shows(decision->camera, *speaker, t))
            ++speaker_shown;
    }
    ASSERT_GT(speaking_steps, 0);
    // The introduction shows every camera once, speaker or not; after it the speaker leads.
    EXPECT_GT(speaker_shown * 10, speaking_steps * 6)
        << speaker_shown << " of " << speaking_steps << " speaking steps show the speaker";
}

TEST(SampleLecture, RenderedFileHasEveryFrameAtTheRateWithTheSpeech)
{
    ASSERT_FALSE(SampleDocument().empty()) << "examples/make-sample-lecture failed";
    const fs::path out = TestFolder() / "sample-lecture.mp4";
    fs::remove(out);
    const CliRun run =
        RunCli("render --mode half-rt " + Quote(SampleDocument()) + " -o " + Quote(out.string()));
    ASSERT_EQ(run.status, 0) << run.err;

    TFFFile file;
    file.Open(out.string(), TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, true);
    ASSERT_EQ(file.GetStreams(), TAVFile::StreamVideo | TAVFile::StreamAudio);
    const TAVFile::TVideoFormat video = file.GetVideoFormat();
    EXPECT_EQ(video.Width, kWidth);
    EXPECT_EQ(video.Height, kHeight);
    ASSERT_GT(video.Scale, 0);
    EXPECT_DOUBLE_EQ(double(video.Rate) / video.Scale, 1000.0 / kStepMs);
    // One picture per step from time 0 to the end of the cameras' pictures.
    const int frames = kCutSeconds * 1000 / kStepMs;
    EXPECT_EQ(file.GetVideoLength(), frames);

    // The sound: as long as the pictures, silent before the first word, speech in the turns.
    const TAVFile::TAudioFormat audio = file.GetAudioFormat();
    ASSERT_GT(audio.SampleRate, 0);
    ASSERT_GT(audio.Channels, 0);
    const double seconds = double(frames) * kStepMs / 1000;
    EXPECT_NEAR(file.GetAudioLength(), seconds * audio.SampleRate, 0.05 * audio.SampleRate);
    std::vector<int16_t> sound;
    try {
        for (;;) {
            int bytes = 0;
            const uint8_t* chunk = file.GetAudio(bytes);
            const auto* samples = reinterpret_cast<const int16_t*>(chunk);
            for (int i = 0; i < bytes / 2; i += audio.Channels)
                sound.push_back(samples[i]);
        }
    } catch (const TAVFile::AVFileError&) {
    }
    const auto level = [&](int from_ms, int to_ms) {
        const size_t a = size_t(int64_t(from_ms) * audio.SampleRate / 1000);
        const size_t b = std::min(sound.size(), size_t(int64_t(to_ms) * audio.SampleRate / 1000));
        double sum = 0;
        for (size_t i = a; i < b; ++i)
            sum += double(sound[i]) * sound[i];
        return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
    };
    const Lecture lecture = ReadLecture(SampleDocument());
    ASSERT_FALSE(lecture.turns.empty());
    const int first_word = lecture.turns.front().start_ms;
    const double before = level(0, first_word - 200);
    for (const auto& turn : lecture.turns) {
        const double during = level(turn.start_ms, turn.stop_ms);
        EXPECT_GT(during, 500.0) << turn.person << " at " << turn.start_ms << " ms";
        EXPECT_GT(during, 20 * before + 1) << turn.person << " at " << turn.start_ms << " ms";
    }

    // Where a decision shows a camera alone for a second or more, the picture in the middle
    // of that shot is that camera's picture of the same moment and no other's.
    std::ifstream result(out.string() + ".txt");
    ASSERT_TRUE(result) << "no result list beside the output";
    const std::string result_text((std::istreambuf_iterator<char>(result)), {});
    const std::vector<Decision> decisions = ParseDecisions(result_text);
    ASSERT_FALSE(decisions.empty());
    std::map<int, std::unique_ptr<TFFFile>> cameras;
    for (int camera = 1; camera <= 4; ++camera) {
        cameras[camera] = std::make_unique<TFFFile>();
        cameras[camera]->Open(SampleFile("cam" + std::to_string(camera) + ".mp4").string(),
                              TAVFile::ModeRead, TAVFile::StreamVideo, true);
    }
    int compared = 0;
    for (size_t i = 0; i < decisions.size(); ++i) {
        const Decision& d = decisions[i];
        const int end = i + 1 < decisions.size() ? decisions[i + 1].time_ms : kCutSeconds * 1000;
        if (!d.plain || d.camera < 1 || d.camera > 4 || end - d.time_ms < 1000)
            continue;
        const int index = (d.time_ms + end) / 2 / kStepMs;
        const uint8_t* frame = file.GetFrameAt(index);
        const std::vector<uint8_t> picture(frame, frame + size_t(kWidth) * kHeight * 4);
        int nearest = 0;
        double best = 1e9, own = 0;
        for (auto& [camera, source] : cameras) {
            const double difference = MeanDifference(picture.data(), source->GetFrameAt(index));
            if (camera == d.camera)
                own = difference;
            if (difference < best)
                best = difference, nearest = camera;
        }
        EXPECT_EQ(nearest, d.camera) << "frame " << index;
        EXPECT_LT(own, 6.0) << "frame " << index << " of camera " << d.camera;
        ++compared;
    }
    EXPECT_GE(compared, 4);
}

}  // namespace
