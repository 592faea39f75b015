// montavo-cli prepare on a recording made at test time from photographs of faces
// (tests/prepare/make-recording): the faces found where they were put, their objects kept
// through a one-second gap, the render of the prepared document showing the speaker; the
// board's slide changes; the tracker's joining and bridging on boxes given; the command's
// usage and errors.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "detectors/facetracker.h"
#include "events/impexp.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::Quote;
using clirun::RunCli;

const fs::path& Recording()
{
    static const fs::path folder = [] {
        const fs::path path = clirun::ProcessFolder() / "recording";
        const std::string command = "python3 '" MONTAVO_SOURCE_DIR "/tests/prepare/make-recording' '" + path.string() + "'";
        clirun::Shell(command);
        return path;
    }();
    return folder;
}

std::string InRecording(const std::string& name) { return (Recording() / name).string(); }

struct Placement {
    float x = 0, y = 0, half = 0;
    bool visible = false;
};

// (camera, person) -> time -> where the face was put.
std::map<std::pair<int, std::string>, std::map<int32_t, Placement>> Truth()
{
    std::map<std::pair<int, std::string>, std::map<int32_t, Placement>> truth;
    std::ifstream in(Recording() / "truth.txt");
    int camera;
    std::string person, x, y, half;
    int32_t time;
    while (in >> camera >> person >> time >> x >> y >> half) {
        Placement& p = truth[{camera, person}][time];
        p.visible = x != "-";
        if (p.visible) {
            p.x = std::stof(x);
            p.y = std::stof(y);
            p.half = std::stof(half);
        }
    }
    return truth;
}

struct Head {
    int32_t time = 0;
    int camera = 0, object = 0;
    float x = 0, y = 0;
    std::string person;
};

std::vector<Head> Heads(const std::string& path)
{
    TImpExp document;
    document.Load(path, false, false, -1);
    const int32_t type = document.FindEventType("Head");
    std::vector<Head> heads;
    for (const auto& event : document.events) {
        if (event->Type != type) continue;
        Head head;
        head.time = event->Time;
        int32_t value = 0;
        float x = 0, y = 0;
        EXPECT_TRUE(event->Parameters.ReadInt("Camera", value));
        head.camera = value;
        EXPECT_TRUE(event->Parameters.ReadInt("Object", value));
        head.object = value;
        EXPECT_TRUE(event->Parameters.ReadFloat("CenterX", x) && event->Parameters.ReadFloat("CenterY", y));
        head.x = x;
        head.y = y;
        EXPECT_TRUE(event->Parameters.ReadText("Person", head.person));
        heads.push_back(head);
    }
    return heads;
}

const std::string& Prepared()
{
    static const std::string path = [] {
        const std::string out = InRecording("prepared.xml");
        const auto run = RunCli("prepare --camera " + Quote(InRecording("cam1.mp4")) + " --camera " +
                                Quote(InRecording("cam2.mp4")) + " --mic a=" + Quote(InRecording("mic_a.wav")) +
                                " --mic b=" + Quote(InRecording("mic_b.wav")) + " -o " + Quote(out));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        return out;
    }();
    return path;
}

TEST(Prepare, FindsEveryFaceWhereItWasPutAndKeepsItsObject)
{
    const auto truth = Truth();
    ASSERT_EQ(truth.size(), 3u);
    const std::vector<Head> heads = Heads(Prepared());
    // Camera 1: a; camera 2: b (the largest) and a small face, a person of its own.
    for (const auto& [where, placements] : truth) {
        const auto& [camera, person] = where;
        SCOPED_TRACE("camera " + std::to_string(camera) + " person " + person);
        int visible = 0, found = 0;
        std::set<int> objects;
        std::set<std::string> persons;
        double error = 0;
        for (const auto& [time, placement] : placements) {
            if (time % 200 != 0 || !placement.visible) continue;
            ++visible;
            // The head nearest to where the face was put at that time.
            const Head* best = nullptr;
            double distance = 0;
            for (const Head& head : heads) {
                if (head.camera != camera || head.time != time) continue;
                const double d = std::hypot(head.x - placement.x, head.y - placement.y);
                if (!best || d < distance) {
                    best = &head;
                    distance = d;
                }
            }
            if (best && distance <= 0.5 * placement.half) {
                ++found;
                error += distance;
                objects.insert(best->object);
                persons.insert(best->person);
            }
        }
        ASSERT_GT(visible, 40);
        EXPECT_GE(found, visible * 9 / 10) << found << " of " << visible;
        EXPECT_LE(error / std::max(found, 1), 8.0);
        // One object through the one-second gap of camera 1, and one person.
        EXPECT_EQ(objects.size(), 1u);
        const std::string expected = camera == 2 && person == "a" ? "face_2_" : person;
        ASSERT_EQ(persons.size(), 1u);
        EXPECT_EQ(persons.begin()->rfind(expected, 0), 0u) << *persons.begin();
    }
    // The gap is bridged: a's object has heads while the face was hidden (6 to 7 s).
    int bridged = 0;
    for (const Head& head : heads) bridged += head.camera == 1 && head.time > 6000 && head.time < 7000;
    EXPECT_EQ(bridged, 4);
    // No face where none was put.
    std::set<std::string> persons;
    for (const Head& head : heads) persons.insert(std::to_string(head.camera) + head.person);
    EXPECT_EQ(persons.size(), 3u);
}

TEST(Prepare, TheRenderOfThePreparedDocumentShowsTheSpeaker)
{
    const std::string out = InRecording("prepared.mp4");
    const auto check = RunCli("check " + Quote(Prepared()));
    EXPECT_EQ(check.status, 0) << check.out;
    const auto render = RunCli("render " + Quote(Prepared()) + " -o " + Quote(out));
    ASSERT_EQ(render.status, 0) << render.err;
    const std::string score = InRecording("score.txt");
    ASSERT_EQ(std::system(("python3 '" MONTAVO_SOURCE_DIR "/bench/edit_score' '" + InRecording("truth.json") + "' '" +
                           out + ".txt' > '" + score + "'").c_str()),
              0);
    // "total   shown tight ...": the share of the speaking time in which the speaker is shown.
    std::istringstream lines(clirun::ReadAll(score));
    std::string line, name;
    double shown = -1;
    while (std::getline(lines, line))
        if (line.rfind("total", 0) == 0) std::istringstream(line) >> name >> shown;
    EXPECT_GE(shown, 90.0) << clirun::ReadAll(score);
}

TEST(Prepare, BoardAndPersonsByPosition)
{
    // Camera 2's faces by position: the small one (a) at the left, b at the right; camera 1
    // is the board's camera, its corners as given.
    const std::string out = InRecording("positions.xml");
    const auto run = RunCli("prepare --sample-ms 400 --camera " + Quote(InRecording("cam1.mp4")) + " --camera " +
                            Quote(InRecording("cam2.mp4")) + " --person a=camera:2@1 --person b=camera:2@2" +
                            " --board camera:1@10,10,300,12,298,200,12,198 -o " + Quote(out));
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<int, std::set<std::string>> persons;
    for (const Head& head : Heads(out)) {
        persons[head.camera].insert(head.person);
        EXPECT_EQ(head.time % 400, 0);
    }
    EXPECT_EQ(persons[2], (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(persons[1], (std::set<std::string>{"face_1_1"}));
    TImpExp document;
    document.Load(out, false, false, -1);
    const int32_t board = document.FindEventType("Prezentation board");
    ASSERT_GE(board, 0);
    int boards = 0;
    for (const auto& event : document.events)
        if (event->Type == board) {
            ++boards;
            EXPECT_EQ(event->Parameters.List(),
                      (ee::TParameters{{"Camera", "1"}, {"X1", "10"}, {"Y1", "10"}, {"X2", "300"}, {"Y2", "12"},
                                       {"X3", "298"}, {"Y3", "200"}, {"X4", "12"}, {"Y4", "198"}}));
        }
    EXPECT_EQ(boards, 1);
    ASSERT_EQ(document.sources.size(), 2u);
    EXPECT_EQ(document.sources[0].FileName, "cam1.mp4");
    EXPECT_EQ(document.sources[0].Width, 640);
    EXPECT_EQ(document.sources[0].Rate, 25u);
    EXPECT_EQ(document.sources[0].Length, 400);
}

TEST(Prepare, SlideChangesOfTheBoard)
{
    // A board camera whose slide changes at 4 s and at 8 s.
    const std::string camera = InRecording("board.mp4");
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i color=c=0x303030:s=640x360:r=25:d=12 -f lavfi -i testsrc2=s=300x200:r=1:d=1 "
        "-f lavfi -i smptebars=s=300x200:r=1:d=1 -f lavfi -i color=c=white:s=300x200:r=1:d=1 -filter_complex "
        "\"[1]loop=-1:1:0[s1];[2]loop=-1:1:0[s2];[3]loop=-1:1:0[s3];[0][s1]overlay=170:80:enable='lt(t,4)'[a];"
        "[a][s2]overlay=170:80:enable='between(t,4,8)'[b];[b][s3]overlay=170:80:enable='gt(t,8)'\" "
        "-t 12 -pix_fmt yuv420p '" + camera + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // To standard output, which holds the document alone: the detector's console lines
    // would break it.
    const auto run = RunCli("prepare --camera " + Quote(camera) + " --board camera:1@170,80,470,80,470,280,170,280");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.rfind("<?xml", 0), 0u) << run.out.substr(0, 200);
    const std::string out = InRecording("board.xml");
    std::ofstream(out, std::ios::binary) << run.out;
    TImpExp document;
    document.Load(out, false, false, -1);
    const int32_t exchange = document.FindEventType("Prezentation exchange");
    std::vector<int32_t> changes;
    for (const auto& event : document.events)
        if (event->Type == exchange) {
            changes.push_back(event->Time);
            EXPECT_EQ(event->Parameters.List(), (ee::TParameters{{"Camera", "1"}}));
        }
    ASSERT_EQ(changes.size(), 2u);
    // The detector compares the board every 800 ms.
    EXPECT_GE(changes[0], 4000);
    EXPECT_LE(changes[0], 4800);
    EXPECT_GE(changes[1], 8000);
    EXPECT_LE(changes[1], 8800);
}

TEST(Prepare, UsageAndUnreadableFiles)
{
    const std::string cam = Quote(InRecording("cam1.mp4"));
    struct Case {
        std::string arguments;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", 2, "missing argument: --camera PATH"},
        {"--camera " + cam + " --person a", 2, "--person needs PERSON=camera:N[@K]"},
        {"--camera " + cam + " --person a=camera:2", 2, "--person names camera 2, but only 1 --camera is given"},
        {"--camera " + cam + " --person a=camera:1@0", 2, "@K needs a face number from 1"},
        {"--camera " + cam + " --board camera:1@1,2,3", 2, "--board needs camera:N@X1,Y1,X2,Y2,X3,Y3,X4,Y4"},
        {"--camera " + cam + " --board camera:1@1,2,3,4,5,6,7,8,9", 2, "--board needs camera:N@X1,Y1"},
        {"--camera " + cam + " --sample-ms 5", 2, "--sample-ms needs milliseconds from 10 to 10000"},
        {"--camera " + cam + " --mic a=camera:3", 2, "names camera 3"},
        {"--camera /nonexistent/cam.mp4", 1, "/nonexistent/cam.mp4: no such file"},
        {"--camera " + Quote(InRecording("truth.json")), 1, "truth.json: no video can be read from it"},
        {"--camera " + cam + " --mic a=/nonexistent/mic.wav", 1, "/nonexistent/mic.wav"},
    };
    for (const Case& c : cases) {
        const auto run = RunCli("prepare " + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Microphones that are not one per camera name nobody: prepare says who has no camera.
    const auto unnamed = RunCli("prepare --sample-ms 1000 --camera " + cam + " --mic a=" +
                                Quote(InRecording("mic_a.wav")) + " --mic b=" + Quote(InRecording("mic_b.wav")));
    EXPECT_EQ(unnamed.status, 0) << unnamed.err;
    EXPECT_NE(unnamed.err.find("prepare: a, b have no camera"), std::string::npos) << unnamed.err;
    EXPECT_NE(unnamed.out.find("<AVEvents>"), std::string::npos);
}

// The tracker on boxes given: gaps bridged and kept, a face that left is a new object,
// short-lived boxes dropped.
TEST(FaceTracker, JoinsBridgesAndDrops)
{
    struct Sighting {
        int32_t time;
        std::vector<cv::Rect2f> faces;
    };
    const cv::Rect2f a(100, 100, 50, 50), b(400, 120, 60, 60);
    auto moved = [](cv::Rect2f box, float dx) { return box + cv::Point2f(dx, 0); };
    std::vector<Sighting> sightings;
    for (int32_t t = 0; t <= 10000; t += 200) {
        std::vector<cv::Rect2f> faces;
        const bool aHidden = t > 3000 && t < 4200;      // a gap of about a second: bridged
        const bool aGone = t > 6000 && t < 9000;        // three seconds: a left and came back
        if (!aHidden && !aGone) faces.push_back(moved(a, float(t) / 200));
        faces.push_back(b);
        if (t == 5000 || t == 5200) faces.push_back(cv::Rect2f(600, 300, 30, 30));  // seen twice: no face
        sightings.push_back({t, faces});
    }
    TFaceTracker tracker;
    for (const Sighting& s : sightings) tracker.Add(s.time, s.faces);
    const std::vector<TFaceTracker::TTrack> tracks = tracker.Tracks();
    ASSERT_EQ(tracks.size(), 3u);
    // In the order of first sightings: a, b, then a again after it left.
    EXPECT_EQ(tracks[0].Object, 1);
    EXPECT_NEAR(tracks[0].Samples.front().Box.x, 100, 0.01);
    EXPECT_EQ(tracks[0].Samples.back().Time_ms, 6000);
    EXPECT_EQ(tracks[0].Samples.size(), 31u);  // every sample from 0 to 6000, the gap bridged
    EXPECT_EQ(tracks[0].Sightings(), 31 - 5);
    for (const auto& sample : tracks[0].Samples)
        if (!sample.Seen) {
            EXPECT_NEAR(sample.Box.x, 100 + sample.Time_ms / 200.0, 0.01);
        }
    EXPECT_EQ(tracks[1].Object, 2);
    EXPECT_EQ(tracks[1].Samples.size(), 51u);
    EXPECT_EQ(tracks[2].Object, 3);
    EXPECT_EQ(tracks[2].Samples.front().Time_ms, 9000);
}

}  // namespace
