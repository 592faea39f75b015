// The timeline unit: result lists read back, output descriptions as layers, shots and the EDL.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "editor/resultlist.h"
#include "editor/timelineexport.h"
#include "events/facts.h"
#include "platform/exception.h"
#include "tests/support/cli_run.h"

namespace {

using TExport = TTimelineExport;

// The offset is in milliseconds and the length in frames. Only camera 1 has sound, which decides
// the reel of the EDL's sound event.
TExport::TSource Camera(int32_t camera, int32_t length = 1000, int32_t offset = 0)
{
    TExport::TSource source;
    source.Camera = camera;
    source.Path = "/media/cam" + std::to_string(camera) + ".mp4";
    source.Offset = offset;
    source.Length = length;
    source.Rate = 25;
    source.Scale = 1;
    source.Width = 100;
    source.Height = 100;
    source.Video = true;
    source.Audio = camera == 1;
    return source;
}

TExport Timeline(int64_t frames, std::vector<TExport::TSource> sources = {Camera(1), Camera(2), Camera(3)})
{
    TExport::TSettings settings;
    settings.StepMs = 40;
    settings.Frames = frames;
    // Frame and output are both 100 x 100, so a fraction of the picture times 100 is its pixel,
    // and nothing is scaled unless an effect does it.
    settings.FrameWidth = settings.OutputWidth = 100;
    settings.FrameHeight = settings.OutputHeight = 100;
    settings.Title = "test";
    return TExport(std::move(sources), settings);
}

TParameters Output(std::vector<std::pair<std::string, std::string>> pairs)
{
    // Order, duplicates and letter case stay as given. The comparisons of result lists below
    // therefore check the order of the parameters too.
    TParameters out;
    for (auto& [name, value] : pairs)
        out.push_back({name, value});
    return out;
}

void ExpectRect(const TExport::TRect& r, double x0, double y0, double x1, double y1)
{
    EXPECT_NEAR(r.X0, x0, 1e-6);
    EXPECT_NEAR(r.Y0, y0, 1e-6);
    EXPECT_NEAR(r.X1, x1, 1e-6);
    EXPECT_NEAR(r.Y1, y1, 1e-6);
}

TEST(TimelineResultList, ReadsSavedAndPrintedOrderAndSkipsOtherFacts)
{
    // The newest decision stands first here and last in the other text, yet both must come back in
    // rising time. The event_head fact and the blank line are passed over, and the carriage return
    // must not spoil the fact before it.
    const std::string saved =
        "event_output(80, [(camera, 2), (effectl1, pipl1), (pipl1centerx, 0.25)]).\n"
        "event_head(60, [(camera, 1)]).\n"
        "event_output(0, [(camera, 1)]).\r\n";
    for (const bool reversed : {false, true}) {
        std::string text = saved;
        if (reversed) {
            text = "event_output(0, [(camera, 1)]).\n\n"
                   "event_output(80, [(camera, 2), (effectl1, pipl1), (pipl1centerx, 0.25)]).\n";
        }
        const std::vector<TExport::TDecision> list = TExport::ReadResultList(text);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].Time, 0);
        EXPECT_EQ(list[0].Output, Output({{"camera", "1"}}));
        EXPECT_EQ(list[1].Time, 80);
        EXPECT_EQ(list[1].Output,
                  Output({{"camera", "2"}, {"effectl1", "pipl1"}, {"pipl1centerx", "0.25"}}));
    }
    EXPECT_TRUE(TExport::ReadResultList("").empty());
    // A time before the start is a valid fact and keeps its sign; what it means for the edit is
    // left to Build().
    EXPECT_EQ(TExport::ReadResultList("event_output(-40, []).").at(0).Time, -40);
}

TEST(TimelineResultList, ReadsBackWhatTheFactsWrite)
{
    // Values as the facts turn them into terms: lower case, quoted where they must be.
    const TParameters parameters = Output({{"Text1", "it's"},
                                           {"Path", "C:\\slides/one"},
                                           {"Line", "two\nlines\ttab"},
                                           {"Bell", std::string("a\x07z")},
                                           {"Empty", ""},
                                           {"Colour", "0x00FFFFFF"},
                                           {"Ratio", "1.5e-3"}});
    // The round trip does not keep letter case: the writer lowers names and values, so
    // "C:\slides/one" comes back as "c:\slides/one". Quotes, line breaks, the control byte and the
    // empty value must survive unchanged, and 1.5e-3 must stay text rather than become 0.0015.
    const std::string fact = FactText(1240, "Output", parameters);
    const std::vector<TExport::TDecision> list = TExport::ReadResultList(fact);
    ASSERT_EQ(list.size(), 1u) << fact;
    EXPECT_EQ(list[0].Time, 1240);
    EXPECT_EQ(list[0].Output, Output({{"text1", "it's"},
                                      {"path", "c:\\slides/one"},
                                      {"line", "two\nlines\ttab"},
                                      {"bell", std::string("a\x07z")},
                                      {"empty", ""},
                                      {"colour", "0x00ffffff"},
                                      {"ratio", "1.5e-3"}}))
        << fact;
}

TEST(TimelineResultList, AMalformedOutputFactNamesItsLine)
{
    // Each text breaks one rule: a fact cut short, no full stop, a time that is no number, no
    // comma in a pair, an open quote, text after the stop, a time beyond 32 bits, a hexadecimal
    // escape without its closing backslash, and an empty name.
    for (const char* line : {"event_output(", "event_output(12, [(camera, 1)])", "event_output(x, []).",
                             "event_output(0, [(camera 1)]).", "event_output(0, [(camera, 'open)]).",
                             "event_output(0, [(camera, 1)]). trailing", "event_output(99999999999, []).",
                             "event_output(0, [(a, '\\x41')]).", "event_output(0, [(, 1)])."}) {
        try {
            // A good first line makes the reported number meaningful. One bad Output fact refuses
            // the whole list; the facts read before it are not returned.
            TExport::ReadResultList(std::string("event_output(0, []).\n") + line + "\n");
            ADD_FAILURE() << "read: " << line;
        } catch (const TError& error) {
            // The reader knows no file name, so the message starts at the line number.
            EXPECT_STREQ(error.what(), "line 2: not an Output fact") << line;
        }
    }
}

// What a line reads as, in one text for both readers: "other", "malformed", or the time and
// each name and value in hexadecimal bytes.
std::string Hex(const std::string& text)
{
    std::string out;
    char byte[3];
    // The byte must be unsigned: a negative char would widen to an int and print as ffffffc3
    // instead of c3, which would not fit the two digits and the terminator.
    for (const unsigned char c : text) {
        std::snprintf(byte, sizeof byte, "%02x", c);
        out += byte;
    }
    return out;
}

TEST(TimelineResultList, TheBenchmarksReaderReadsEveryLineAsThisOne)
{
    // The cases probe the edges where two separately written readers tend to part: spacing, the
    // limits of a 32-bit time and one step beyond, octal and hexadecimal escapes, a quoted line
    // continuation, stray commas and bytes outside ASCII.
    std::vector<std::string> lines = {
        "event_output(80, [(camera, 2), (effectl1, pipl1), (pipl1centerx, 0.25)]).",
        "  event_output( -40 ,[ ( camera , 1 ) ] ) .  \r\n", "event_output(0, []).", "event_head(60, [(camera, 1)]).",
        "% 80: camera 2 chosen", "", "event_output(2147483647, [(a, b)]).", "event_output(2147483648, []).",
        "event_output(-2147483648, []).", "event_output(-, []).",
        "event_output(0, [(text1, 'it''s'), (line, 'two\\nlines\\ttab'), (e, '')]).",
        "event_output(0, [(a, '\\a\\b\\f\\v\\r\\\\\\'\\\"\\`')]).",
        "event_output(0, [(a, '\\x41\\\\101\\\\7\\z')]).", "event_output(0, [(a, '\\x41')]).",
        "event_output(0, [(a, '\\x1FF\\')]).", "event_output(0, [(a, '\\477\\')]).",
        "event_output(0, [(a, 'con\\\ntinued')]).", "event_output(0, [(a, 'open)]).",
        "event_output(0, [(camera 1)]).", "event_output(0, [(camera, 1)]). trailing",
        "event_output(0, [(, 1)]).", "event_output(12, [(camera, 1)])", "event_output(",
        "event_output(0, [(a, b c), (d\t, e )]).", "event_output(0, [(a, b(c))]).",
        "event_output(0, [(a, 1)] ).", "event_output(0, [(a, 1),]).", "event_output(0, [(a, 1) (b, 2)]).",
        FactText(1240, "Output", Output({{"Text1", "it's"}, {"Path", "C:\\slides/one"}, {"Bell", "a\x07z"},
                                  {"Colour", "0x00FFFFFF"}, {"Note", "caf\xc3\xa9"}})),
    };
    std::string expected, cases;
    for (std::string& line : lines) {
        // Both readers take a line without its newline. Just one is removed, so the carriage
        // return of the second case stays and has to be coped with.
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        // A zero byte ends each case, because one of them holds a newline inside its quotes and
        // splitting on newlines would tear it in two.
        cases += line + '\0';
        TResultList::TDecision decision;
        // The expected text comes from the C++ reader itself, so this test proves agreement
        // between the readers; the tests above pin what is right. The decision is looked at only
        // when the line was read as one.
        switch (TResultList::ReadLine(line, decision)) {
        case TResultList::TLine::Other: expected += "other\n"; break;
        case TResultList::TLine::Malformed: expected += "malformed\n"; break;
        case TResultList::TLine::Decision:
            expected += std::to_string(decision.Time);
            for (const ee::TParameter& pair : decision.Output)
                expected += " " + Hex(pair.Name) + ":" + Hex(pair.Value);
            expected += "\n";
            break;
        }
    }
    const std::string input = clirun::WriteFile("bench-reader-cases", cases);
    const std::string output = (clirun::ProcessFolder() / "bench-reader-read").string();
    // The split leaves an empty piece after the last zero byte, which [:-1] drops, while the empty
    // case itself is kept. The surrogateescape handler carries bytes that are not valid UTF-8
    // through decoding and back, and the hexadecimal output keeps spaces and newlines in values
    // from breaking the lines compared.
    const std::string command =
        "python3 -c \"import sys; sys.path.insert(0, sys.argv[1]); import resultlist\n"
        "for line in open(sys.argv[2], 'rb').read().split(b'\\0')[:-1]:\n"
        "    line = line.decode('utf-8', 'surrogateescape')\n"
        "    try:\n"
        "        d = resultlist.read_line(line)\n"
        "    except resultlist.Malformed:\n"
        "        print('malformed'); continue\n"
        "    h = lambda t: t.encode('utf-8', 'surrogateescape').hex()\n"
        "    print('other' if d is None else ' '.join([str(d[0])] + [h(n) + ':' + h(v) for n, v in d[1]]))\n"
        "\" '" MONTAVO_SOURCE_DIR "/bench' " + clirun::Quote(input) + " > " + clirun::Quote(output);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string read = clirun::ReadAll(output);
    std::istringstream want(expected), got(read);
    std::string a, b;
    // Going case by case names the text on which the readers differ; the comparison of the whole
    // output after it also catches surplus lines.
    for (size_t k = 0; k < lines.size(); ++k) {
        std::getline(want, a);
        std::getline(got, b);
        EXPECT_EQ(b, a) << lines[k];
    }
    EXPECT_EQ(read, expected);
}

TEST(TimelineDescribe, EffectsBecomeLayers)
{
    TExport timeline = Timeline(10);
    {
        // A zoom is a window of the camera filling the output.
        const TExport::TLook look = timeline.Describe(Output(
            {{"Camera", "2"}, {"Effect2", "Zoom"}, {"ZoomRatio", "2"}, {"ZoomCenterX", "0.5"}, {"ZoomCenterY", "0.5"}}));
        ASSERT_EQ(look.Layers.size(), 1u);
        EXPECT_EQ(look.Layers[0].Camera, 2);
        // At ratio 2 the window is 1 / 2 wide around the centre 0.5, so it runs from 0.25 to 0.75.
        // Window is the part of the camera used, Place the part of the output it covers.
        ExpectRect(look.Layers[0].Window, 0.25, 0.25, 0.75, 0.75);
        ExpectRect(look.Layers[0].Place, 0, 0, 1, 1);
        EXPECT_TRUE(look.Notes.empty());
    }
    {
        // Picture-in-picture adds the inset on top; a fade a colour of that opacity.
        const TExport::TLook look = timeline.Describe(Output(
            {{"Camera", "2"}, {"EffectL1", "PIPL1"}, {"PIPL1Camera", "1"}, {"PIPL1CenterX", "0.75"},
             {"PIPL1CenterY", "0.75"}, {"PIPL1Ratio", "0.3"}, {"Effect", "Fade1"},
             {"Fade1Percent", "40"}, {"Fade1Color", "0x00ffffff"}}));
        // Layers are listed from the bottom up: camera 2, the inset of camera 1, then the colour
        // over both.
        ASSERT_EQ(look.Layers.size(), 3u);
        EXPECT_EQ(look.Layers[1].Camera, 1);
        // A ratio of 0.3 around 0.75 reaches 0.15 to each side, so 0.6 to 0.9. The inset is scaled
        // down, not cropped, which is why its window stays whole.
        ExpectRect(look.Layers[1].Place, 0.6, 0.6, 0.9, 0.9);
        ExpectRect(look.Layers[1].Window, 0, 0, 1, 1);
        // The camera number -1 marks a layer of plain colour; its Colour and Opacity then say what
        // is drawn.
        EXPECT_EQ(look.Layers[2].Camera, -1);
        EXPECT_EQ(look.Layers[2].Colour, 0xFFFFFFu);
        EXPECT_NEAR(look.Layers[2].Opacity, 0.4, 1e-6);
    }
    {
        // The rules' inset of the shown picture in a third camera: stack, basic, pip.
        const TExport::TLook look = timeline.Describe(Output(
            {{"Camera", "1"}, {"effect3", "hmirror"}, {"effect4", "stack"}, {"stackcamera", "1000000"},
             {"effect5", "basic"}, {"basiccamera", "3"}, {"effect6", "pip"}, {"pipcamera", "1000000"},
             {"pipcenterx", "0.2"}, {"pipcentery", "0.2"}, {"pipratio", "0.4"}}));
        // The stack keeps the mirrored picture of camera 1, basic puts camera 3 in its place, and
        // pip brings the kept picture back as an inset. The number 1000000 names that kept picture
        // and no source, so the upper layer must say camera 1 and still be mirrored.
        ASSERT_EQ(look.Layers.size(), 2u);
        EXPECT_EQ(look.Layers[0].Camera, 3);
        EXPECT_EQ(look.Layers[1].Camera, 1);
        EXPECT_TRUE(look.Layers[1].Mirror);
        ExpectRect(look.Layers[1].Place, 0, 0, 0.4, 0.4);
    }
    {
        // A crop keeps the cut-out at its scale in the left top corner; a mirror after it
        // moves it to the right and flips the window.
        const TExport::TLook look = timeline.Describe(Output(
            {{"Camera", "3"}, {"Effect1", "Crop"}, {"CropLeft", "0.5"}, {"CropTop", "0.25"},
             {"CropRight", "1"}, {"CropBottom", "0.75"}, {"Effect2", "HMirror"}}));
        ASSERT_EQ(look.Layers.size(), 1u);
        // The cut-out is half the picture each way and first lies at 0 to 0.5 across. Mirroring
        // the output turns that into 1 - 0.5 = 0.5 to 1 - 0 = 1, and the height is untouched.
        ExpectRect(look.Layers[0].Place, 0.5, 0, 1, 0.5);
        // The cropped half 0.5 to 1 becomes 0 to 0.5, so the window is counted in the mirrored
        // camera picture and must be read together with the Mirror flag.
        ExpectRect(look.Layers[0].Window, 0, 0.25, 0.5, 0.75);
        EXPECT_TRUE(look.Layers[0].Mirror);
    }
    {
        // A camera no source has, and a mix with one, show black.
        const TExport::TLook look = timeline.Describe(Output(
            {{"Camera", "9"}, {"Effect1", "Mix"}, {"MixPercent", "25"}, {"MixCamera", "8"}}));
        // The unknown base camera adds no layer, since an empty output is black already. The mix
        // remains as black at 25 per cent.
        ASSERT_EQ(look.Layers.size(), 1u);
        EXPECT_EQ(look.Layers[0].Camera, -1);
        EXPECT_EQ(look.Layers[0].Colour, 0u);
        EXPECT_NEAR(look.Layers[0].Opacity, 0.25, 1e-6);
    }
    // The board straightened at an aspect ratio narrower, then wider than the 100 x 100
    // output: fitted whole in its middle.
    for (const auto& [aspect, place] : {std::pair<const char*, std::array<double, 4>>{"0.5", {0.25, 0, 0.75, 1}},
                                        {"2", {0, 0.25, 1, 0.75}}}) {
        // On a square output an aspect of 0.5 fills the height and half the width, leaving (1 -
        // 0.5) / 2 = 0.25 free on each side. An aspect of 2 leaves the same bands above and below.
        const TExport::TLook look = timeline.Describe(Output(
            {{"Camera", "1"}, {"EffectPCS1", "PerspectivePCS1"}, {"PerspectivePCS1X1", "0.1"},
             {"PerspectivePCS1Y1", "0.1"}, {"PerspectivePCS1X2", "0.9"}, {"PerspectivePCS1Y2", "0.2"},
             {"PerspectivePCS1X3", "0.9"}, {"PerspectivePCS1Y3", "0.8"}, {"PerspectivePCS1X4", "0.1"},
             {"PerspectivePCS1Y4", "0.9"}, {"PerspectivePCS1AspectRatio", aspect}}));
        ASSERT_EQ(look.Layers.size(), 1u);
        EXPECT_TRUE(look.Layers[0].Rectified);
        // The corners are stored as x and y in turn, so index 2 is the second corner's x. The
        // value has passed through a float, and the double 0.9 would differ from it by more than
        // this comparison allows.
        EXPECT_DOUBLE_EQ(look.Layers[0].Corners[2], 0.9f);
        ExpectRect(look.Layers[0].Place, place[0], place[1], place[2], place[3]);
    }
    {
        // Parameters that are no numbers leave the effect out, said in a note.
        const TExport::TLook look = timeline.Describe(
            Output({{"Camera", "1"}, {"Effect1", "Zoom"}, {"ZoomRatio", "much"}, {"ZoomCenterX", "0.5"},
                    {"ZoomCenterY", "0.5"}}));
        // The camera is still shown whole: a bad parameter costs only its own effect, never the
        // shot.
        ASSERT_EQ(look.Layers.size(), 1u);
        ExpectRect(look.Layers[0].Window, 0, 0, 1, 1);
        EXPECT_EQ(look.Notes.size(), 1u);
    }
}

TEST(TimelineBuild, StepsOfOneShapeAreOneShotWithKeys)
{
    // The timeline has 100 steps of 40 ms, while camera 3 has just 60 frames, so its picture runs
    // out before the edit does.
    TExport timeline = Timeline(100, {Camera(1), Camera(2), Camera(3, 60)});
    auto zoom = [](const std::string& ratio) {
        return Output({{"camera", "2"}, {"effect2", "zoom"}, {"zoomratio", ratio},
                       {"zoomcenterx", "0.5"}, {"zoomcentery", "0.5"}});
    };
    // The decisions are out of order on purpose, and Build() must put them in time order. A time
    // between steps takes effect at the next one: 1210 / 40 = 30.25, so frame 31. Of two decisions
    // at one time the later in the list wins, and 4000 / 40 = 100 is already past the last frame,
    // 99.
    timeline.Build({{0, Output({{"camera", "1"}})},
                    {400, Output({{"camera", "2"}})},
                    {800, zoom("1.0")},
                    {840, zoom("1.5")},
                    {880, zoom("2")},
                    {1210, Output({{"camera", "3"}})},  // shown from frame 31
                    {1210, Output({{"camera", "3"}, {"effect1", "hmirror"}})},  // replaces it
                    {4000, Output({{"camera", "1"}})},  // the end: left out
                    {-40, Output({{"camera", "2"}})}});  // before the start: replaced at frame 0
    const std::vector<TExport::TShot>& shots = timeline.Shots();
    // Camera 3 ends at its 60th frame: black from there.
    ASSERT_EQ(shots.size(), 4u);
    EXPECT_EQ(shots[0].First, 0);
    // End is the first frame after the shot, so it equals the next shot's First.
    EXPECT_EQ(shots[0].End, 10);
    EXPECT_EQ(shots[0].Keys.front().second.Layers.at(0).Camera, 1);
    EXPECT_EQ(shots[1].First, 10);
    // Plain camera 2 and its zooms have the same shape, one layer of the same camera, so a changed
    // window adds a key instead of a cut. A mirror or another camera would start a new shot.
    EXPECT_EQ(shots[1].End, 31);
    ASSERT_EQ(shots[1].Keys.size(), 3u);  // camera 2, zoom 1.5, zoom 2 (1.0 looks the same)
    // Keys count frames from the start of the timeline, not of the shot: 840 / 40 = 21.
    EXPECT_EQ(shots[1].Keys[1].first, 21);
    EXPECT_EQ(shots[1].Keys[2].first, 22);
    EXPECT_EQ(shots[2].First, 31);
    EXPECT_EQ(shots[2].End, 60);
    EXPECT_TRUE(shots[2].Keys.front().second.Layers.at(0).Mirror);
    EXPECT_EQ(shots[3].First, 60);
    EXPECT_EQ(shots[3].End, 100);
    // A look without layers is how black is held in a shot.
    EXPECT_TRUE(shots[3].Keys.front().second.Layers.empty());

    const std::string mlt = timeline.Mlt();
    // MLT's out is the last frame shown, so the shot's End of 31 is written as 30.
    EXPECT_NE(mlt.find("<entry producer=\"producer1\" in=\"10\" out=\"30\"/>"), std::string::npos) << mlt;
    // The zoom's window in whole pixels: 16 to 82 at 1.5, 25 to 75 at 2.
    EXPECT_NE(mlt.find("0|=0 0 100 100 1;11|=-24.242 -24.242 151.515 151.515 1;12|=-50 -50 200 200 1"),
              std::string::npos) << mlt;
    // The shot without a picture is black, as the render shows it, not a blank.
    EXPECT_EQ(mlt.find("<blank length=\"40\"/>"), std::string::npos) << mlt;
    EXPECT_NE(mlt.find("\" in=\"60\" out=\"99\"/>"), std::string::npos) << mlt;
    EXPECT_NE(mlt.find("<property name=\"resource\">#000000</property>"), std::string::npos) << mlt;
    EXPECT_NE(mlt.find("avfilter.hflip"), std::string::npos) << mlt;

    // A producer per shot (and one for the sound), every filter on a producer with the name
    // Shotcut's panel knows it by; no filter on a playlist entry.
    const std::regex producer("<producer id=\"producer\\d+\">([\\s\\S]*?)</producer>");
    // Each match is one producer with its body, as the pattern stops at the first closing tag. A
    // filter outside a producer is therefore not counted and would make the totals below fall
    // short.
    size_t producers = 0, filters = 0;
    for (auto it = std::sregex_iterator(mlt.begin(), mlt.end(), producer); it != std::sregex_iterator(); ++it) {
        ++producers;
        const std::string body = (*it)[1];
        for (size_t at = body.find("<filter "); at != std::string::npos; at = body.find("<filter ", at + 1)) {
            ++filters;
            EXPECT_NE(body.find("shotcut:filter", at), std::string::npos) << body;
        }
    }
    // One for each of the three camera shots, one for the black and one for the sound.
    EXPECT_EQ(producers, 3u + 1u + 1u);  // shot 4 is black: a colour producer
    EXPECT_EQ(filters, 2u);          // the zoom's size and position, the mirror
    EXPECT_EQ(std::regex_search(mlt, std::regex("<entry[^/]*>\\s*<filter")), false) << mlt;
}

TEST(TimelineBuild, ASourceWithAnOffsetStartsLater)
{
    // Frame 0 of camera 2 is due at 200 ms: the shot at frame 10 (400 ms) shows its frame 5.
    TExport timeline = Timeline(20, {Camera(1), Camera(2, 1000, 200)});
    timeline.Build({{0, Output({{"camera", "1"}})}, {400, Output({{"camera", "2"}})}});
    // The entry runs from 10 - 5 = 5 to 19 - 5 = 14, its last frame included. The EDL below writes
    // the same piece as 5 to 15, because its out points are not included.
    const std::string mlt = timeline.Mlt();
    EXPECT_NE(mlt.find("<entry producer=\"producer1\" in=\"5\" out=\"14\""), std::string::npos) << mlt;
    // The offset is kept in the project as a property of its own, beside its effect on the in
    // point.
    EXPECT_NE(mlt.find("<property name=\"montavo:offset\">200</property>"), std::string::npos);
    const std::string edl = timeline.Edl();
    EXPECT_NE(edl.find("002  CAM2     V     C        00:00:00:05 00:00:00:15 00:00:00:10 00:00:00:20"),
              std::string::npos) << edl;
}

TEST(TimelineEdl, FadesThroughBlackAreDissolves)
{
    TExport timeline = Timeline(75);
    // Colour 0 is black. A run of such fades at changing strength is what the EDL can state as a
    // dissolve to or from the black reel.
    auto fade = [](int percent) {
        return Output({{"camera", "1"}, {"Effect", "Fade1"}, {"Fade1Percent", std::to_string(percent)},
                       {"Fade1Color", "0"}});
    };
    auto fade_in = [](int percent) {
        return Output({{"camera", "2"}, {"Effect", "Fade1"}, {"Fade1Percent", std::to_string(percent)},
                       {"Fade1Color", "0"}});
    };
    // The fade out takes frames 10 to 14 and black starts at 600 / 40 = 15, so the first dissolve
    // is 5 frames long. The fade in takes frames 25 to 27 and the plain shot starts at 28, which
    // gives 3. The zoom at frame 50 has no counterpart in an EDL and may only appear as a remark.
    timeline.Build({{0, Output({{"camera", "1"}})},
                    {400, fade(0)}, {440, fade(25)}, {480, fade(50)}, {520, fade(75)}, {560, fade(100)},
                    {600, Output({{"camera", "-1"}})},
                    {1000, fade_in(100)}, {1040, fade_in(50)}, {1080, fade_in(0)},
                    {1120, Output({{"camera", "2"}})},
                    {2000, Output({{"camera", "3"}, {"effect1", "zoom"}, {"zoomratio", "2"},
                                   {"zoomcenterx", "0.5"}, {"zoomcentery", "0.5"}}), }});
    const std::string edl = timeline.Edl();
    // The whole text is compared, so column gaps and remarks are part of the contract. Each
    // dissolve is two lines of one number: the outgoing reel with no length, then the incoming
    // one. The first lasts from frame 10 to 25, its 5 frames of fade followed by the black held
    // after them.
    EXPECT_EQ(edl,
              "TITLE: test\nFCM: NON-DROP FRAME\n"
              "* FRAME RATE 25; THE EDIT'S STEPS OF 40 MS PLACED ON THE NEAREST FRAME "
              "(EDGES MOVED BY 0.0 MS AT MOST, NEVER ADDING UP)\n\n"
              "001  CAM1     V     C        00:00:00:00 00:00:00:10 00:00:00:00 00:00:00:10\n"
              "* FROM CLIP NAME: cam1.mp4\n"
              "002  CAM1     V     C        00:00:00:10 00:00:00:10 00:00:00:10 00:00:00:10\n"
              "002  BL       V     D    005 00:00:00:00 00:00:00:15 00:00:00:10 00:00:01:00\n"
              "* DISSOLVE FROM CAM1 TO BL\n"
              "* EFFECT: FADE TO #000000\n"
              "003  BL       V     C        00:00:00:00 00:00:00:00 00:00:01:00 00:00:01:00\n"
              "003  CAM2     V     D    003 00:00:01:00 00:00:01:03 00:00:01:00 00:00:01:03\n"
              "* DISSOLVE FROM BL TO CAM2\n"
              "* FROM CLIP NAME: cam2.mp4\n"
              "* EFFECT: FADE TO #000000\n"
              "004  CAM2     V     C        00:00:01:03 00:00:02:00 00:00:01:03 00:00:02:00\n"
              "* FROM CLIP NAME: cam2.mp4\n"
              "005  CAM3     V     C        00:00:02:00 00:00:03:00 00:00:02:00 00:00:03:00\n"
              "* FROM CLIP NAME: cam3.mp4\n"
              "* EFFECT: ZOOM OR CROP OF CAM3\n"
              "\n006  CAM1     AA    C        00:00:00:00 00:00:03:00 00:00:00:00 00:00:03:00\n"
              "* FROM CLIP NAME: cam1.mp4\n"
              "* SOUND: CAM1 THROUGHOUT (NOT CUT)\n");
}

TEST(TimelineEdl, Timecodes)
{
    struct Case {
        int64_t frame;
        int fps;
        const char* text;
    };
    // An hour at 25 is 90000 frames, so 89999 is the last number before it rolls over. A negative
    // frame is written as zero, not with a sign.
    for (const Case& c : {Case{0, 25, "00:00:00:00"}, Case{24, 25, "00:00:00:24"},
                          Case{25, 25, "00:00:01:00"}, Case{90000, 25, "01:00:00:00"},
                          Case{89999, 25, "00:59:59:24"}, Case{30, 30, "00:00:01:00"},
                          Case{-5, 25, "00:00:00:00"}})
        EXPECT_EQ(TExport::Timecode(c.frame, c.fps), c.text) << c.frame;

    // Drop frame skips the numbers :00 and :01 of each minute but every tenth.
    const TExport::TRate ntsc{30000, 1001, true}, ntsc60{60000, 1001, true};
    struct DropCase {
        int64_t frame;
        TExport::TRate rate;
        const char* text;
    };
    // Ten minutes at a nominal 30 lose 9 x 2 numbers: 18000 - 18 = 17982, and six times that is
    // 107892 for an hour. At 60 each skip is four numbers, so frame 3600 reads ;04. The semicolon
    // marks drop frame; the last two cases do not drop and count at the nominal rate with a colon.
    for (const DropCase& c : {DropCase{1799, ntsc, "00:00:59;29"}, DropCase{1800, ntsc, "00:01:00;02"},
                              DropCase{17981, ntsc, "00:09:59;29"}, DropCase{17982, ntsc, "00:10:00;00"},
                              DropCase{107892, ntsc, "01:00:00;00"}, DropCase{3600, ntsc60, "00:01:00;04"},
                              DropCase{215784, ntsc60, "01:00:00;00"},
                              DropCase{1800, {30000, 1001, false}, "00:01:00:00"},
                              DropCase{86400, {24000, 1001, false}, "01:00:00:00"}})
        EXPECT_EQ(EdlTimecode(c.frame, c.rate), c.text) << c.frame;
}

TEST(TimelineRate, FromTheSourcesOrTheOption)
{
    // A single camera with the given rate, written as a fraction: 30000 over 1001 is 29.97 frames
    // a second.
    auto with_rate = [](uint32_t rate, uint32_t scale) {
        TExport::TSource source = Camera(1);
        source.Rate = rate;
        source.Scale = scale;
        return std::vector<TExport::TSource>{source};
    };
    struct Case {
        std::vector<TExport::TSource> sources;
        int32_t step_ms;
        TExport::TRate rate;
    };
    // A rate within rounding of a known one must become the exact fraction, since 2997/100 would
    // drift from 30000/1001 over a long edit. With no source the step decides: 1000 / 33 = 30.3
    // gives 30. Rates of 29.97 come with drop frame switched on.
    for (const Case& c : std::vector<Case>{
             {with_rate(25, 1), 40, {25, 1, false}},
             {with_rate(30000, 1001), 33, {30000, 1001, true}},
             {with_rate(2997, 100), 33, {30000, 1001, true}},  // a container's rounded rate
             {with_rate(24000, 1001), 42, {24000, 1001, false}},
             {with_rate(15, 1), 67, {15, 1, false}},  // a webcam's own rate stays
             {{}, 40, {25, 1, false}},                // no file: the standard rate nearest a step
             {{}, 33, {30, 1, false}},
             {{}, 20, {50, 1, false}}})
        EXPECT_EQ(TExport::ChooseRate(c.sources, c.step_ms), c.rate) << c.step_ms;

    struct Text {
        const char* text;
        TExport::TRate rate;
    };
    // An empty TRate stands for a refused text. Drop frame is the default at 29.97 and ndf turns
    // it off, in either letter case for the suffix; at 25 it has no meaning and is refused. A
    // fraction is reduced, so 60/2 gives 30/1, and 12.5 is refused as neither whole nor a known
    // rate.
    for (const Text& t : {Text{"25", {25, 1, false}}, Text{"29.97", {30000, 1001, true}},
                          Text{"29.97ndf", {30000, 1001, false}}, Text{"29.97DF", {30000, 1001, true}},
                          Text{"30000/1001", {30000, 1001, true}}, Text{"23.976", {24000, 1001, false}},
                          Text{"24", {24, 1, false}}, Text{"60/2", {30, 1, false}}, Text{"12", {12, 1, false}},
                          Text{"25df", {}}, Text{"0", {}}, Text{"-25", {}}, Text{"abc", {}},
                          Text{"12.5", {}}, Text{"", {}}, Text{"25/0", {}}})
        EXPECT_EQ(TExport::ParseRate(t.text), t.rate) << t.text;
}

// Record timecode x rate is the decision's time within half a frame, at every step and rate,
// and the events follow each other without a gap however long the edit.
TEST(TimelineEdl, RecordTimecodesKeepToTheDecisionTimes)
{
    // Only picture cuts match, so the sound event and the remarks are passed over. Groups 1 to 4
    // are the record in point and 5 to 8 the record out point; the source timecodes are skipped.
    const std::regex event(R"(^\d{3}  \S+ +V +C +\S+ \S+ (\d\d):(\d\d):(\d\d)[:;](\d\d) (\d\d):(\d\d):(\d\d)[:;](\d\d)$)");
    struct Case {
        int32_t step_ms;
        TExport::TRate rate;
    };
    // The steps mostly do not equal a frame. At 33 ms a step and 33.37 ms a frame, counting each
    // step as one frame would end three hours about two minutes late, which is the drift this test
    // is there to catch.
    for (const Case& c : {Case{40, {25, 1, false}}, Case{33, {30000, 1001, true}},
                          Case{33, {30000, 1001, false}}, Case{33, {30, 1, false}},
                          Case{40, {24, 1, false}}, Case{20, {50, 1, false}}}) {
        TExport::TSettings settings;
        settings.StepMs = c.step_ms;
        settings.Frames = 3 * 3600 * 1000 / c.step_ms;  // three hours
        settings.FrameWidth = settings.OutputWidth = settings.FrameHeight = settings.OutputHeight = 100;
        settings.Rate = c.rate;
        // Sources of 2^30 frames outlast the edit, so no shot turns black and each cut comes from
        // a decision.
        TExport timeline({Camera(1, 1 << 30), Camera(2, 1 << 30)}, settings);
        std::vector<TExport::TDecision> decisions;
        // The spacing is 60817 ms, which falls off the grid of steps and meets ever new
        // remainders. The cameras alternate, so each decision starts a shot of its own.
        for (int32_t time = 0; time < 3 * 3600 * 1000; time += 997 * 61)  // a cut a minute or so
            decisions.push_back({time, Output({{"camera", std::to_string(1 + decisions.size() % 2)}})});
        timeline.Build(decisions);
        const std::string edl = timeline.Edl();
        const double fps = double(c.rate.Num) / double(c.rate.Den);
        // Timecode back to a frame number, undoing drop frame.
        auto frame = [&](const std::smatch& m, int at) {
            const int64_t h = std::stoi(m[at]), mi = std::stoi(m[at + 1]), se = std::stoi(m[at + 2]),
                          f = std::stoi(m[at + 3]);
            // Rounding up gives the count of numbers in a timecode second: 30000 / 1001 becomes
            // 30, while a whole rate such as 25 stays as it is.
            const int64_t nominal = (c.rate.Num + c.rate.Den - 1) / c.rate.Den;
            const int64_t minutes = h * 60 + mi;
            int64_t n = (minutes * 60 + se) * nominal + f;
            // Two numbers at 30 are skipped in each minute except every tenth. For 01:00:00;00
            // that is 108000 - 2 x (60 - 6) = 107892, the same frame as in the timecode test.
            if (c.rate.Drop)
                n -= (nominal / 15) * (minutes - minutes / 10);
            return n;
        };
        std::istringstream lines(edl);
        std::string line;
        size_t shot = 0;
        int64_t previous_end = 0;
        while (std::getline(lines, line)) {
            std::smatch m;
            if (!std::regex_match(line, m, event))
                continue;
            const int64_t rec_in = frame(m, 1), rec_out = frame(m, 5);
            // The shots are indexed by the lines read so far, so a surplus line must stop the test
            // before the access.
            ASSERT_LT(shot, timeline.Shots().size());
            const double time_ms = double(timeline.Shots()[shot].First * c.step_ms);
            // Half a frame is 500 / fps milliseconds, the most that rounding to the nearest frame
            // can move an edge; the small addition covers floating-point error.
            EXPECT_NEAR(double(rec_in) * 1000 / fps, time_ms, 500 / fps + 1e-6) << line;
            // Each record in point must be the out point before it, starting from zero, so
            // rounding can leave neither a gap nor an overlap.
            EXPECT_EQ(rec_in, previous_end) << line;
            previous_end = rec_out;
            ++shot;
        }
        // This also fails when no line matched the pattern, in which case the checks in the loop
        // would never have run.
        EXPECT_EQ(shot, timeline.Shots().size()) << c.step_ms;
        EXPECT_NEAR(double(previous_end) * 1000 / fps, double(settings.Frames * c.step_ms), 500 / fps + 1e-6);
    }
}

TEST(TimelineMlt, NotesAndTextsCannotBreakTheXml)
{
    TExport timeline = Timeline(10);
    // The text reaches the project as a value. The zoom ratio is no number, so that effect is left
    // out with a note, and its "--" must not get into an XML comment, where the standard forbids
    // it.
    timeline.Build({{0, Output({{"camera", "1"}, {"effect1", "text"}, {"texttext1", "a <b> & \"c\" -- d"},
                                {"effect2", "zoom"}, {"zoomratio", "x--"}, {"zoomcenterx", "0"},
                                {"zoomcentery", "0"}})}});
    const std::string mlt = timeline.Mlt();
    // In a property only the markup characters are escaped; a double hyphen is allowed there and
    // has to stay as the user typed it.
    EXPECT_NE(mlt.find("a &lt;b&gt; &amp; &quot;c&quot; -- d"), std::string::npos) << mlt;
    // Every comment ends where it should: no "--" inside one.
    const std::regex comment("<!--(.*?)-->");
    for (auto it = std::sregex_iterator(mlt.begin(), mlt.end(), comment); it != std::sregex_iterator(); ++it)
        EXPECT_EQ((*it)[1].str().find("--"), std::string::npos) << (*it)[0];
}

}  // namespace
