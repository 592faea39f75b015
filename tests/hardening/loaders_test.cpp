// Hostile inputs for the loaders of media and documents: each case ends in bounded time and
// memory with the answer a user can act on.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/avi_reads.h"
#include "media/avifile.h"
#include "tests/hardening/limited_run.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::ProcessFolder;
using clirun::Quote;
using clirun::WriteFile;

// Makes files and documents that claim too much, never end or are costly to parse, and checks that
// loading them ends within set limits. The builders write their input and mostly return its path,
// which goes into a command line for montavo-cli. The first test walks a table of such command
// lines and compares exit status and error text. The second reads a stored fuzz input directly
// through TAVIFile in a child process. Numbers in the bitmap headers are stored lowest byte first
// by Put32, which needs the string to reach at least four bytes past the given position.
void Put32(std::string& bytes, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + size_t(k)] = char(value >> (8 * k));
}

// The headers of a 24-bit bitmap of that size; pixels (black) only when with_pixels.
std::string Bitmap(int32_t width, int32_t height, bool with_pixels)
{
    // 14 bytes of file header and 40 of picture header. Fields not set below stay zero, which for
    // the compression field means plain pixels.
    std::string bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    // Bitmap rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and become 16,
    // while 23000 pixels take 69000 and need no padding.
    const uint64_t row = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
    Put32(bytes, 2, uint32_t(54 + row * uint64_t(height)));
    Put32(bytes, 10, 54);
    Put32(bytes, 14, 40);
    Put32(bytes, 18, uint32_t(width));
    Put32(bytes, 22, uint32_t(height));
    // One plane and 24 bits a pixel are 16-bit fields; both values fit the low byte and the high
    // one is already zero.
    bytes[26] = 1;
    bytes[28] = 24;
    // Headers alone let a case claim a huge picture without building its pixels in memory.
    if (with_pixels)
        bytes.append(size_t(row * uint64_t(height)), '\0');
    return bytes;
}

// A file of that name with the bytes, made sparse up to size bytes.
std::string SparseFile(const std::string& name, const std::string& bytes, off_t size)
{
    const std::string path = WriteFile(name, bytes);
    // Growing a file with truncate adds a hole that reads as zeros, so a size of over a gigabyte
    // need not be written out.
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return path;
}

// Makes a named pipe that nothing here opens for writing. A plain blocking open for reading would
// therefore wait until the wall-time limit kills the program.
std::string Fifo(const std::string& name)
{
    const std::string path = (ProcessFolder() / name).string();
    ::unlink(path.c_str());
    // mkfifo fails on a name that exists, which is why any leftover is unlinked first.
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
}

// The arguments go to the shell as they stand, so that it splits them into words; only the path is
// quoted. A failed ffmpeg marks the test as failed, but the path is still returned.
std::string Media(const std::string& name, const std::string& arguments)
{
    const std::string path = (ProcessFolder() / name).string();
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " " + Quote(path);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

// Source and events are pasted into the XML without escaping. That lets callers pass ready markup,
// including comments and instructions, but a source with markup characters would change the
// document.
std::string Document(const std::string& name, const std::string& source, const std::string& events = "")
{
    return WriteFile(name,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<EventTypes>\n"
                     "<Type><ID>1</ID><Name>Output</Name></Type>\n"
                     "<Type><ID>2</ID><Name>Start speaking</Name></Type>\n</EventTypes>\n<File>\n"
                     "<TimeFormat>Milliseconds</TimeFormat>\n<Source Camera=\"1\">" +
                         source + "</Source>\n" + events + "</File>\n</AVEvents>\n");
}

// 300,000 events in falling time order.
std::string FallingEvents()
{
    std::string events;
    // Times run from 300000 down to 1, so each event belongs before all those already read. A line
    // is at most 88 bytes long, and the space reserved above is never outgrown.
    events.reserve(300000 * 120);
    for (int i = 300000; i > 0; --i)
        events += "<Event><ID>2</ID><Time>" + std::to_string(i) +
                  "</Time><Parameters><Person>1</Person></Parameters></Event>\n";
    return events;
}

// One event whose parameters are attributes: count of them, after the markup before.
std::string AttributeDocument(const std::string& name, int count, const std::string& before = "")
{
    std::string attributes;
    // Each name is different (a0, a1, a2 and so on), because XML does not allow an attribute twice
    // in one element.
    for (int i = 0; i < count; ++i)
        attributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    return Document(name, "none.avi",
                    before + "<Event><ID>2</ID><Time>0</Time><Parameters" + attributes + "/></Event>\n");
}

// Quotes in comments, character data, instructions and a document type's subset.
std::string QuotesOutsideTags()
{
    // Used three times, this makes 9000 quotes. Counted in pairs as attributes they would pass the
    // limit of 1000 several times over.
    const std::string quotes(3000, '"');
    return "<!-- " + quotes + " -->\n<?note " + quotes + "?>\n<Event><ID>2</ID><Time>0</Time><Text><![CDATA[" +
           quotes + " <a b=\"c\"> ]]></Text></Event>\n";
}

// One row of the table. The status must match exactly; a run killed by a signal or at the time
// limit has status -1 and so fails the row as well.
struct Case {
    const char* name;
    std::function<std::vector<std::string>()> arguments;  // made when the case runs
    int status;
    const char* in_error;  // a part of standard error, or empty
    limited::Limits limits = {};
};

TEST(HostileLoaders, EndInBoundedTimeAndMemory)
{
    // Both limits are needed: processor time stops a program that reads a device without end, wall
    // time one that sleeps in a blocked open.
    limited::Limits short_run;
    short_run.wall_seconds = 30;
    short_run.cpu_seconds = 20;
    // Only processor time is tightened here. Wall time keeps its default, so a busy machine does
    // not fail these rows by making them wait.
    limited::Limits few_seconds;
    few_seconds.cpu_seconds = 8;  // sorted, the load takes about a second
    const std::vector<Case> cases = {
        {"a device as a media file is refused without being read",
         [] { return std::vector<std::string>{"probe", "/dev/zero"}; }, 1,
         "no backend could open the file", short_run},
        {"a device as a source fails the command, naming it",
         [] { return std::vector<std::string>{"decide", "--until", "400", Document("zero.xml", "/dev/zero")}; },
         1, "not a plain file", short_run},
        {"a device as a source leaves a camera in its place when asked to",
         [] { return std::vector<std::string>{"decide", "--allow-missing-sources", "--until", "400", Document("zero.xml", "/dev/zero")}; },
         0, "File not opened:", short_run},
        {"a valid file padded far beyond its contents is read only as far as needed",
         [] {
             // The file grows to 1200 MiB, more than the default address space of 1 GiB, so
             // loading it whole could not succeed where memory is limited.
             const std::string video = Media("padded.mp4", "-f lavfi -i testsrc=size=64x48:rate=25 -t 1 -c:v mpeg4");
             EXPECT_EQ(truncate(video.c_str(), off_t(1200) << 20), 0);
             return std::vector<std::string>{"probe", video};
         },
         0, "", short_run},
        {"a FIFO as a media file is refused at once",
         [] { return std::vector<std::string>{"probe", Fifo("fifo.avi")}; }, 1,
         "no backend could open the file", short_run},
        {"a FIFO as a document is refused at once",
         [] { return std::vector<std::string>{"facts", Fifo("fifo.xml")}; }, 1,
         "Could not open file!", short_run},
        {"a FIFO as a source leaves a camera in its place when asked to",
         [] { return std::vector<std::string>{"decide", "--allow-missing-sources", "--until", "400", Document("fifo-source.xml", Fifo("fifo.mp4"))}; },
         0, "File not opened", short_run},
        {"a bitmap larger than any backend reads is refused by its headers",
         [] {
             // The length is the 1,587,000,054 bytes the headers promise. The file is thus not cut
             // short, and the size of the picture is the reason to refuse it.
             return std::vector<std::string>{
                 "probe", SparseFile("huge.bmp", Bitmap(23000, 23000, false), off_t(54) + off_t(69000) * 23000)};
         },
         1, "Picture too large (23000 x 23000, at most 8192 a side)!", short_run},
        {"a video wider than any backend reads is refused",
         [] { return std::vector<std::string>{"probe", Media("wide.mkv", "-f lavfi -i color=black:size=8200x16:rate=25 -frames:v 2 -c:v mjpeg")}; },
         1, "Picture too large (8200 x 16, at most 8192 a side)!", short_run},
        {"a sequence whose parameter file claims more frames than are there runs as far as they go",
         [] {
             // A single frame exists while the parameter file claims the largest 32-bit count.
             WriteFile("clip0000.bmp", Bitmap(4, 4, true));
             WriteFile("clip.ini", "[Parameters]\nFirst=0\nLength=2147483647\n");
             return std::vector<std::string>{"decide", Document("sequence.xml", "clip0000.bmp")};
         },
         0, "", short_run},
        {"a sequence whose parameter file moves its first frame far back runs as far as its files go",
         [] {
             // First and Length add up to 1, so a range counted from First ends at frame 0, the
             // one file there is, after more than two billion missing ones.
             WriteFile("shot0000.bmp", Bitmap(4, 4, true));
             WriteFile("shot.ini", "[Parameters]\nFirst=-2147483000\nLength=2147483001\n");
             return std::vector<std::string>{"decide", Document("moved.xml", "shot0000.bmp")};
         },
         0, "", short_run},
        {"an element of 100,000 attributes is refused before the parser compares them",
         [] { return std::vector<std::string>{"facts", AttributeDocument("attributes.xml", 100000)}; }, 1,
         "an element has more than 1000 attributes", few_seconds},
        {"quotes outside elements do not count as attributes",
         [] { return std::vector<std::string>{"facts", AttributeDocument("quotes.xml", 1000, QuotesOutsideTags())}; },
         0, "", few_seconds},
        {"events in falling time order load in near-linear time",
         [] { return std::vector<std::string>{"facts", Document("falling.xml", "none.avi", FallingEvents())}; },
         0, "", few_seconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are made in the test process before the program starts, so building the
        // input does not count against the limits.
        const limited::Run run = limited::RunCli(c.arguments(), c.limits);
        EXPECT_EQ(run.status, c.status) << limited::Describe(run);
        // An empty text means the row makes no demand on standard error.
        if (*c.in_error) {
            EXPECT_NE(run.err.find(c.in_error), std::string::npos) << run.err;
        }
    }
}

// Inputs the fuzz targets found, read the way their target reads them, in a child process
// under the limits: each ends normally.
TEST(HostileLoaders, WhatTheFuzzTargetsFoundIsReadSafely)
{
    const fs::path seeds = fs::path(MONTAVO_SOURCE_DIR) / "fuzz" / "corpus";
    for (const char* found : {"riff/heap-check-wave-extensible"}) {
        SCOPED_TRACE(found);
        // The reader gets a copy under an .avi name and leaves the stored input alone.
        const std::string path = WriteFile("found.avi", clirun::ReadAll(seeds / found));
        // A crash ends only the child and shows up as a signal; an exception that escapes gives
        // status 98. Either way the test itself goes on to report it.
        const limited::Run run = limited::RunInChild([&] {
            TAVIFile file;
            file.Open(path, TAVFile::ModeRead, TAVFile::StreamVideo | TAVFile::StreamAudio, false);
            ReadSomeAudio(file);
            return 0;
        });
        EXPECT_EQ(run.status, 0) << limited::Describe(run);
    }
}

}  // namespace
