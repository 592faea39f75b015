// montavo-cli prepare --camera PATH ...: the event document of a recording made from its
// media: the sources, the faces of every camera as "Head" events, the speaking turns of the
// microphones and the presentation board with its slide changes.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/command.h"
#include "cli/document_output.h"
#include "cli/editing_options.h"
#include "detectors/detectordoz.h"
#include "detectors/facetracker.h"
#include "detectors/voiceactivity.h"
#include "events/impexp.h"
#include "media/avfile.h"
#include "media/devices.h"
#include "platform/exception.h"

namespace {

namespace fs = std::filesystem;

// How often a camera's whole picture is searched for faces (between, only near the faces
// followed): a face that comes in is found this soon.
constexpr int kWholeSearch_ms = 1500;
// How long a part of a camera's video that one thread reads is at most, and at least when
// there would be fewer parts than processors: a part starts with a seek, whose decoding from
// the key frame before it is work thrown away.
constexpr int32_t kLongestPart_ms = 10000;
constexpr int32_t kShortestPart_ms = 3000;

// --person PERSON=camera:N[@K]: the largest face of camera N, or the K-th from the left.
struct PersonChoice {
    std::string person;
    int camera = 0;
    int from_left = 0;  // 0: the largest
};

// --board camera:N@X1,Y1,...,X4,Y4.
struct Board {
    int camera = 0;
    std::array<int, 8> corners{};
};

bool WholeNumber(const std::string& text, int low, int high, int& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::atoi(text.c_str());
    return value >= low && value <= high;
}

// "camera:N" with N a camera of the command line; the rest after it in rest.
int CameraNumber(const std::string& text, size_t cameras, const std::string& option, std::string& rest)
{
    static const std::string prefix = "camera:";
    const size_t end = text.find('@');
    const std::string head = text.substr(0, end);
    int camera = 0;
    if (head.rfind(prefix, 0) != 0 || !WholeNumber(head.substr(prefix.size()), 1, 9999, camera))
        throw cli::UsageError(option + " needs camera:N, not '" + head + "'");
    if (size_t(camera) > cameras)
        throw cli::UsageError(option + " names camera " + std::to_string(camera) + ", but only " +
                              std::to_string(cameras) + " --camera " + (cameras == 1 ? "is" : "are") + " given");
    rest = end == std::string::npos ? std::string() : text.substr(end + 1);
    return camera;
}

PersonChoice ParsePerson(const std::string& text, size_t cameras)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw cli::UsageError("--person needs PERSON=camera:N[@K], not '" + text + "'");
    PersonChoice choice;
    choice.person = text.substr(0, equals);
    std::string rest;
    choice.camera = CameraNumber(text.substr(equals + 1), cameras, "--person", rest);
    if (text.find('@', equals) != std::string::npos && !WholeNumber(rest, 1, 999, choice.from_left))
        throw cli::UsageError("--person: @K needs a face number from 1, not '" + rest + "'");
    return choice;
}

Board ParseBoard(const std::string& text, size_t cameras)
{
    Board board;
    std::string rest;
    board.camera = CameraNumber(text, cameras, "--board", rest);
    std::vector<std::string> numbers;
    for (size_t at = 0;;) {
        const size_t comma = rest.find(',', at);
        numbers.push_back(rest.substr(at, comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    bool good = text.find('@') != std::string::npos && numbers.size() == 8;
    for (size_t k = 0; good && k < 8; ++k) good = WholeNumber(numbers[k], 0, 100000, board.corners[k]);
    if (!good) throw cli::UsageError("--board needs camera:N@X1,Y1,X2,Y2,X3,Y3,X4,Y4 in pixels, not '" + text + "'");
    return board;
}

// The name by which the document at document_folder finds path: relative to that folder.
std::string NameFrom(const fs::path& document_folder, const std::string& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) return path;
    const fs::path relative = absolute.lexically_normal().lexically_relative(document_folder);
    return relative.empty() ? absolute.string() : relative.string();
}

// The faces of a camera, followed from its first frame to its last.
struct TCameraFaces {
    std::vector<TFaceTracker::TTrack> Tracks;
};

// What a camera gave: its file, its format and its faces.
struct Camera {
    std::string path;
    TAVFile::TVideoFormat format{};
    int length = 0;
    int32_t length_ms = 0;
    TCameraFaces faces;
};

// A part of a camera's video that one thread reads.
struct Part {
    size_t camera = 0;
    int32_t from_ms = 0, to_ms = 0;
    std::vector<TFaceSighting> sightings;
    std::string error;  // a media error while it was read
};

// Progress of the cameras' reading, shown on a terminal.
class Progress {
public:
    explicit Progress(size_t parts, int64_t total_ms) : done_(parts), total_ms_(total_ms) {}
    void Set(size_t part, int32_t done_ms)
    {
        done_[part] = done_ms;
        if (!terminal_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (now - shown_ < std::chrono::milliseconds(250)) return;
        shown_ = now;
        int64_t sum = 0;
        for (const auto& done : done_) sum += done.load();
        std::fprintf(stderr, "\rprepare: faces, %lld %%", static_cast<long long>(100 * sum / std::max<int64_t>(total_ms_, 1)));
        written_ = true;
    }
    void End()
    {
        if (written_) std::fprintf(stderr, "\rprepare: faces, 100 %%\n");
    }

private:
    std::vector<std::atomic<int32_t>> done_;
    int64_t total_ms_;
    bool terminal_ = isatty(STDERR_FILENO) == 1;
    bool written_ = false;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point shown_{};
};

// Slide changes of the board camera, found by the presentation detector on the pictures
// prepare reads anyway.
class SlideFinder {
public:
    SlideFinder(const Board& board, int sample_ms) : detector_(TDetectorDOZ::rolePresentation)
    {
        char name[] = "/tmp/montavo-prepare-board-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) throw Exception("cannot write the board's configuration in /tmp");
        close(fd);
        config_ = name;
        std::ofstream out(config_);
        static const char* keys[] = {"PX1", "PY1", "PX2", "PY2", "PX3", "PY3", "PX4", "PY4"};
        for (size_t k = 0; k < 8; ++k) out << keys[k] << " = " << board.corners[k] << "\n";
        // The detector compares the board at times that are multiples of its step.
        out << "PresentationStep = " << std::max(1, (800 + sample_ms / 2) / sample_ms) * sample_ms << "\n";
        detector_.Parameters = {{"Config", config_}};
    }
    ~SlideFinder()
    {
        std::error_code ignored;
        fs::remove(config_, ignored);
    }
    void Frame(int32_t time_ms, const TImg& picture) { detector_.ProcessFrame(time_ms, picture); }
    // The times of the slide changes after the first picture.
    std::vector<int32_t> Changes()
    {
        TImpExp found;
        detector_.MoveEventsTo(found);
        std::vector<int32_t> times;
        const int32_t exchange = found.FindEventType("Prezentation Exchange");
        for (const auto& event : found.events)
            if (event->Type == exchange && event->Time > 0) times.push_back(event->Time);
        return times;
    }

private:
    TDetectorDOZ detector_;
    std::string config_;
};

// The faces of a camera, most often seen first: those seen at least a quarter as often as
// the most seen one count as the camera's faces.
std::vector<const TFaceTracker::TTrack*> MainFaces(const TCameraFaces& faces)
{
    int most = 0;
    for (const auto& track : faces.Tracks) most = std::max(most, track.Sightings());
    std::vector<const TFaceTracker::TTrack*> main;
    for (const auto& track : faces.Tracks)
        if (track.Sightings() * 4 >= most) main.push_back(&track);
    return main;
}

// The track a choice names, or null when the camera has no such face.
const TFaceTracker::TTrack* Chosen(const TCameraFaces& faces, const PersonChoice& choice)
{
    std::vector<const TFaceTracker::TTrack*> main = MainFaces(faces);
    if (main.empty()) return nullptr;
    if (choice.from_left == 0)
        return *std::max_element(main.begin(), main.end(), [](const auto* a, const auto* b) {
            return a->MedianHeight() < b->MedianHeight();
        });
    std::sort(main.begin(), main.end(), [](const auto* a, const auto* b) { return a->MeanCentre().x < b->MeanCentre().x; });
    return size_t(choice.from_left) <= main.size() ? main[size_t(choice.from_left - 1)] : nullptr;
}

// The person of every track of a camera: the chosen track's, and the same person's again for
// a track that never overlaps one of that person's in time and lies where the chosen one was
// (the face left and came back as a new object).
std::map<int, std::string> NameTracks(const TCameraFaces& faces,
                                      const std::vector<std::pair<std::string, const TFaceTracker::TTrack*>>& chosen)
{
    std::map<int, std::string> names;
    std::map<int, const TFaceTracker::TTrack*> byObject;
    for (const auto& track : faces.Tracks) byObject[track.Object] = &track;
    for (const auto& [person, track] : chosen) names[track->Object] = person;
    auto overlap = [](const TFaceTracker::TTrack& a, const TFaceTracker::TTrack& b) {
        return a.Samples.front().Time_ms <= b.Samples.back().Time_ms && b.Samples.front().Time_ms <= a.Samples.back().Time_ms;
    };
    for (const auto& [person, track] : chosen) {
        const cv::Point2f centre = track->MeanCentre();
        for (const auto& other : faces.Tracks) {
            if (names.count(other.Object)) continue;
            bool overlaps = false;
            for (const auto& [object, who] : names)
                overlaps = overlaps || (who == person && overlap(*byObject[object], other));
            const cv::Point2f d = other.MeanCentre() - centre;
            if (!overlaps && std::hypot(d.x, d.y) <= 2 * track->MedianHeight()) names[other.Object] = person;
        }
    }
    return names;
}

int RunPrepare(const cli::Args& args)
{
    const std::vector<std::string> camera_paths = args.GetAll("camera");
    if (camera_paths.empty()) throw cli::UsageError("missing argument: --camera PATH (at least one)");
    const long sample = args.GetInt("sample-ms", 200);
    if (sample < 10 || sample > 10000)
        throw cli::UsageError("--sample-ms needs milliseconds from 10 to 10000, not '" + args.Get("sample-ms") + "'");
    const int sample_ms = int(sample);
    std::vector<TMicrophone> mics;
    for (const std::string& text : args.GetAll("mic")) {
        int camera = -1;
        try {
            mics.push_back(ParseMicrophone(text, camera));
        } catch (const TError& error) {
            throw cli::UsageError("--mic: " + error.Message());
        }
        if (camera == 0 || (camera > 0 && size_t(camera) > camera_paths.size()))
            throw cli::UsageError("--mic " + text + " names camera " + std::to_string(camera) + ", but " +
                                  std::to_string(camera_paths.size()) + " --camera " +
                                  (camera_paths.size() == 1 ? "is" : "are") + " given");
        if (camera > 0) mics.back().Path = camera_paths[size_t(camera - 1)];
    }
    std::vector<PersonChoice> choices;
    for (const std::string& text : args.GetAll("person")) choices.push_back(ParsePerson(text, camera_paths.size()));
    std::optional<Board> board;
    if (args.Has("board")) board = ParseBoard(args.Get("board"), camera_paths.size());
    const std::string out_path = args.Get("output");

    // Without --person, one microphone per camera in the same order names the largest faces.
    if (choices.empty() && !mics.empty() && mics.size() == camera_paths.size())
        for (size_t k = 0; k < mics.size(); ++k) choices.push_back({mics[k].Person, int(k) + 1, 0});

    std::vector<Camera> cameras(camera_paths.size());
    for (size_t c = 0; c < camera_paths.size(); ++c) {
        Camera& camera = cameras[c];
        camera.path = camera_paths[c];
        std::error_code error;
        if (!fs::exists(camera.path, error)) throw Exception(camera.path + ": no such file");
        std::string refusal;
        std::unique_ptr<TAVFile> file = OpenMediaFile(camera.path, TAVFile::StreamVideo, &refusal);
        if (!file || (file->GetStreams() & TAVFile::StreamVideo) == 0)
            throw Exception(camera.path + ": no video can be read from it" + (refusal.empty() ? "" : " (" + refusal + ")"));
        camera.format = file->GetVideoFormat();
        camera.length = file->GetVideoLength();
        camera.length_ms = VideoLength_ms(*file);
    }
    for (const TMicrophone& mic : mics) OpenMicrophone(mic);  // says which file cannot be read, before the work

    // The document may go to standard output: the detector's console lines must not.
    cli::RouteDetectorOutput(args.Has("verbose"));
    std::unique_ptr<SlideFinder> slides;
    if (board) slides = std::make_unique<SlideFinder>(*board, sample_ms);

    // The cameras in parts read at once, on as many threads as the machine has processors:
    // the board's camera in one part (its slides are compared one after the other), the
    // others in parts that start on a whole search, short enough that every thread gets a few;
    // the microphones on a thread of their own.
    const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    int64_t total_ms = 0;
    for (const Camera& camera : cameras) total_ms += camera.length_ms;
    const int32_t whole_step = WholeSearchStep_ms(sample_ms, kWholeSearch_ms);
    int64_t part_ms = std::clamp<int64_t>(total_ms / int64_t(processors), kShortestPart_ms, kLongestPart_ms);
    part_ms = std::max<int64_t>(1, (part_ms + whole_step / 2) / whole_step) * whole_step;
    std::vector<Part> parts;
    for (size_t c = 0; c < cameras.size(); ++c) {
        const int32_t step = board && size_t(board->camera) == c + 1 ? cameras[c].length_ms + sample_ms
                                                                     : int32_t(part_ms);
        for (int32_t from = 0; from < cameras[c].length_ms || from == 0; from += step)
            parts.push_back({c, from, int32_t(std::min<int64_t>(int64_t(from) + step, INT32_MAX)), {}, {}});
    }
    // The longest parts first, so that none is left alone at the end.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part& a, const Part& b) { return a.to_ms - a.from_ms > b.to_ms - b.from_ms; });
    Progress progress(parts.size(), total_ms);
    std::atomic<size_t> next{0};
    auto work = [&] {
        std::unique_ptr<TFaceFinder> finder;
        for (size_t k; (k = next++) < parts.size();) {
            Part& part = parts[k];
            const Camera& camera = cameras[part.camera];
            try {
                std::unique_ptr<TAVFile> file = OpenMediaFile(camera.path, TAVFile::StreamVideo);
                if (!file) throw Exception("no video can be read from it");
                std::function<void(int32_t, const TImg&)> frame;
                if (slides && size_t(board->camera) == part.camera + 1)
                    frame = [&](int32_t time_ms, const TImg& picture) { slides->Frame(time_ms, picture); };
                if (!finder) finder = std::make_unique<TFaceFinder>();
                part.sightings = FindFaces(*file, camera.path, *finder, sample_ms, kWholeSearch_ms, part.from_ms, part.to_ms,
                                           [&](int32_t done_ms) { progress.Set(k, done_ms); }, frame);
            } catch (const std::exception& error) {
                part.error = camera.path + ": " + error.what();
            }
        }
    };
    std::vector<std::thread> threads;
    const size_t workers = std::min(processors, parts.size());
    for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
    std::vector<TSpeechInterval> turns;
    std::string mic_error;
    threads.emplace_back([&] {
        try {
            if (!mics.empty()) turns = AnalyseMicrophones(mics, TVoiceSettings());
        } catch (const std::exception& error) {
            mic_error = error.what();
        }
    });
    for (std::thread& thread : threads) thread.join();
    progress.End();
    for (const Part& part : parts)
        if (!part.error.empty()) throw Exception(part.error);
    if (!mic_error.empty()) throw Exception(mic_error);
    // Each camera's sightings in time order, followed by one tracker.
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
        return a.camera != b.camera ? a.camera < b.camera : a.from_ms < b.from_ms;
    });
    for (size_t c = 0; c < cameras.size(); ++c) {
        TFaceTracker tracker;
        for (const Part& part : parts)
            if (part.camera == c)
                for (const TFaceSighting& sighting : part.sightings) tracker.Add(sighting.Time_ms, sighting.Faces);
        cameras[c].faces.Tracks = tracker.Tracks();
    }

    // The document: sources, heads, turns, board.
    TImpExp document;
    document.BuiltInTypeFor(TImpExp::btStartSpeaking);
    document.BuiltInTypeFor(TImpExp::btStopSpeaking);
    const fs::path out_folder = fs::path(out_path).parent_path();
    const fs::path folder = fs::absolute(out_folder.empty() ? fs::path(".") : out_folder).lexically_normal();
    for (size_t c = 0; c < cameras.size(); ++c) {
        TImpExp::TSource source;
        source.FileName = NameFrom(folder, cameras[c].path);
        source.Camera = int32_t(c + 1);
        source.Width = cameras[c].format.Width;
        source.Height = cameras[c].format.Height;
        source.Rate = uint32_t(cameras[c].format.Rate);
        source.Scale = uint32_t(cameras[c].format.Scale);
        source.Length = cameras[c].length;
        document.sources.push_back(source);
    }
    std::set<std::string> seen_persons;
    for (size_t c = 0; c < cameras.size(); ++c) {
        std::vector<std::pair<std::string, const TFaceTracker::TTrack*>> chosen;
        for (const PersonChoice& choice : choices) {
            if (size_t(choice.camera) != c + 1) continue;
            if (const TFaceTracker::TTrack* track = Chosen(cameras[c].faces, choice))
                chosen.emplace_back(choice.person, track);
            else
                std::fprintf(stderr, "prepare: camera %zu has no %s face for %s\n", c + 1,
                             choice.from_left ? (std::to_string(choice.from_left) + ". from the left").c_str() : "largest",
                             choice.person.c_str());
        }
        const std::map<int, std::string> names = NameTracks(cameras[c].faces, chosen);
        const std::string camera_text = std::to_string(c + 1);
        for (const TFaceTracker::TTrack& track : cameras[c].faces.Tracks) {
            auto named = names.find(track.Object);
            // A face nobody named is a person of its own, so that the rules see it apart.
            const std::string person = named != names.end() ? named->second
                                                             : "face_" + camera_text + "_" + std::to_string(track.Object);
            if (named != names.end()) seen_persons.insert(person);
            const std::string object = std::to_string(track.Object);
            for (const TFaceTracker::TSample& sample : track.Samples) {
                const cv::Rect2f& b = sample.Box;
                auto number = [](float v) { return std::to_string(std::lround(v)); };
                document.AddEvent(sample.Time_ms, "Head",
                                  {{"Camera", camera_text}, {"Object", object},
                                   {"CenterX", number(b.x + b.width / 2)}, {"CenterY", number(b.y + b.height / 2)},
                                   {"MinX", number(b.x)}, {"MinY", number(b.y)},
                                   {"MaxX", number(b.x + b.width)}, {"MaxY", number(b.y + b.height)},
                                   {"Person", person}});
            }
        }
        std::fprintf(stderr, "prepare: camera %zu: %zu face%s", c + 1, cameras[c].faces.Tracks.size(),
                     cameras[c].faces.Tracks.size() == 1 ? "" : "s");
        for (const auto& [object, person] : names) std::fprintf(stderr, ", object %d is %s", object, person.c_str());
        std::fputc('\n', stderr);
    }
    ReplaceSpeakingEvents(document, turns, mics);
    std::vector<std::string> without;
    for (const TMicrophone& mic : mics)
        if (!seen_persons.count(mic.Person) && std::find(without.begin(), without.end(), mic.Person) == without.end())
            without.push_back(mic.Person);
    if (!without.empty()) {
        std::string list;
        for (const std::string& person : without) list += (list.empty() ? "" : ", ") + person;
        std::fprintf(stderr, "prepare: %s %s no camera (name %s with --person PERSON=camera:N[@K]): the edit cannot show %s speaking\n",
                     list.c_str(), without.size() == 1 ? "has" : "have", without.size() == 1 ? "the face" : "their faces",
                     without.size() == 1 ? "this person" : "them");
    }
    if (board) {
        ee::TParameters corners = {{"Camera", std::to_string(board->camera)}};
        static const char* names[] = {"X1", "Y1", "X2", "Y2", "X3", "Y3", "X4", "Y4"};
        for (size_t k = 0; k < 8; ++k) corners.push_back({names[k], std::to_string(board->corners[k])});
        document.AddEvent(0, "Prezentation board", corners);
        for (int32_t time : slides->Changes())
            document.AddEvent(time, "Prezentation exchange", {{"Camera", std::to_string(board->camera)}});
    }

    cli::WriteDocument(document, out_path);
    return cli::kExitOk;
}

cli::CommandSpec PrepareCommand()
{
    cli::CommandSpec command;
    command.name = "prepare";
    command.summary = "write the event document of a recording from its cameras and microphones";
    command.usage =
        "--camera PATH ... [--mic PERSON=PATH[#CHANNEL]|PERSON=camera:N[#CHANNEL] ...] "
        "[--person PERSON=camera:N[@K] ...] [--board camera:N@X1,Y1,X2,Y2,X3,Y3,X4,Y4] [--sample-ms MS] [-o DOC.xml]";
    command.description =
        "Writes an event document that the built-in rules edit at once: one source per --camera "
        "(camera 1 first, its size, rate and length probed, named relative to the document's "
        "folder), the faces that OpenCV's frontal and profile cascades find in every camera every "
        "--sample-ms, followed over time into objects (missed samples bridged, a new object when a "
        "face has left for over 2.5 s) and written as \"Head\" events, the speaking turns of the "
        "microphones (as listen finds them) as \"Start speaking\" and \"Stop speaking\", and with "
        "--board the \"Prezentation board\" of that camera with the slide changes the "
        "presentation detector finds on it (\"Prezentation exchange\"). A face is a person's when "
        "--person names it (camera:2 the largest face of camera 2, camera:2@1 its first face "
        "from the left); without --person and with one --mic per camera in the same order, mic "
        "N's person is the largest face of camera N. Other faces are persons of their own, "
        "face_CAMERA_OBJECT. Progress and what was found go to standard error.";
    command.example = "montavo-cli prepare --camera cam1.mp4 --camera cam2.mp4 --mic a=mic_a.wav --mic b=mic_b.wav -o meeting.xml";
    command.options = {
        {"camera", 0, "PATH", "a camera's video file, in camera order", "", true},
        {"mic", 0, "PERSON=PATH", "a person's microphone: a sound or video file, PATH#N its N-th channel, camera:N the sound of camera N", "", true},
        {"person", 0, "PERSON=camera:N[@K]", "the person of camera N's largest face, or of its K-th face from the left", "", true},
        {"board", 0, "camera:N@X1,Y1,...,Y4", "the presentation board's corners in camera N's pixels (top left, top right, bottom right, bottom left)", ""},
        {"sample-ms", 0, "MS", "how often the faces are looked for", "200"},
        {"output", 'o', "DOC.xml", "where the document goes", "standard output"},
        {"verbose", 'v', "", "show the presentation detector's console lines on standard error", "quiet"},
    };
    command.run = RunPrepare;
    return command;
}

}  // namespace

MONTAVO_COMMAND(PrepareCommand());
