// A render of the same document is the same file byte for byte, however loaded the machine
// and however many processors the program may use.

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/hardening/limited_run.h"
#include "tests/support/cli_run.h"

namespace {

namespace fs = std::filesystem;
using clirun::ProcessFolder;
using clirun::Quote;
using clirun::ReadAll;
using clirun::Shell;
using clirun::WriteFile;

// Renders one document four times and compares the resulting files byte for byte: first as a
// reference, then twice while a child process spins on the processors, and once more under that
// load with the program held to two processors. Camera and TwoCameraDocument make the two videos
// and the XML that switches between them. Render runs the program under memory and time limits and
// hands back the bytes of its output. Load works by scope, so the renders that need it must run
// while the object lives.
std::string Camera(const std::string& name, const std::string& picture, int tone)
{
    const std::string path = (ProcessFolder() / name).string();
    // Both generated inputs are endless. The -t 8 stands after them and so limits the output,
    // which ends picture and sound alike at 8 s.
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + picture +
                                " -f lavfi -i sine=frequency=" + std::to_string(tone) +
                                ":sample_rate=48000 -t 8 -c:v libx264 -preset veryfast -g 50 -c:a aac " +
                                Quote(path);
    Shell(command);
    return path;
}

// Two cameras and a speaker change every 1.3 s, so that the edit cuts between them.
std::string TwoCameraDocument()
{
    Camera("one.mp4", "testsrc2=size=320x240:rate=25", 440);
    Camera("two.mp4", "mandelbrot=size=320x240:rate=25", 660);
    std::string events;
    // Person flips between 0 and 1 at each step: time 0 gives a on camera 1, 1300 gives b on
    // camera 2, and so on to 7800, seven events in all.
    for (int t = 0, person = 0; t < 8000; t += 1300, person ^= 1)
        events += "<Event><ID>2</ID><Time>" + std::to_string(t) + "</Time><Parameters><Person>" +
                  (person ? "b" : "a") + "</Person><Camera>" + std::to_string(person + 1) +
                  "</Camera></Parameters></Event>\n";
    return WriteFile("two-cameras.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<EventTypes>\n"
                     "<Type><ID>1</ID><Name>Output</Name></Type>\n"
                     "<Type><ID>2</ID><Name>Start speaking</Name></Type>\n</EventTypes>\n<File>\n"
                     "<TimeFormat>Milliseconds</TimeFormat>\n<Source Camera=\"1\">one.mp4</Source>\n"
                     "<Source Camera=\"2\">two.mp4</Source>\n" + events + "</File>\n</AVEvents>\n");
}

// A process that keeps every processor busy until it is stopped.
class Load {
public:
    Load()
    {
        // The child sees 0 here and stays in the branch below; the parent keeps the child's id for
        // the destructor. After a failed fork it is -1 and there is nothing to stop.
        pid_ = fork();
        if (pid_ == 0) {
            // hardware_concurrency may answer 0 when it cannot tell.
            const unsigned count = std::max(1u, std::thread::hardware_concurrency());
            std::vector<std::thread> spinners;
            for (unsigned i = 0; i < count; ++i)
                spinners.emplace_back([] {
                    // Volatile accesses count as side effects, so the compiler may not drop the
                    // endless loop.
                    volatile unsigned long n = 0;
                    for (;;) n = n + 1;
                });
            for (std::thread& spinner : spinners)
                spinner.join();
            _exit(0);
        }
    }
    // SIGKILL ends the child with all its threads, and waitpid then reaps it so that no zombie
    // stays behind.
    ~Load()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

// The first two processors this process may use, as taskset takes them ("3,5").
std::string TwoProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string list;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return "0,1";
    for (int i = 0, found = 0; i < CPU_SETSIZE && found < 2; ++i)
        if (CPU_ISSET(i, &set)) {
            // The comma goes before the second number only. A process allowed a single processor
            // gets a list of one.
            list += (found++ ? "," : "") + std::to_string(i);
        }
    return list;
}

// Renders the document to name; with processors (a taskset list) on those alone.
std::string Render(const std::string& document, const std::string& name, const std::string& processors = "")
{
    const std::string out = (ProcessFolder() / name).string();
    limited::Limits limits;
    limits.memory_bytes = rlim_t{4} << 30;
    limits.cpu_seconds = 240;
    limits.wall_seconds = 240;
    std::vector<std::string> arguments = {"render", document, "-o", out};
    // taskset replaces itself with the program, so the status and the limits seen here are those
    // of the render.
    const limited::Run run =
        processors.empty()
            ? limited::RunCli(arguments, limits)
            : limited::RunProgram("/usr/bin/taskset", [&] {
                  std::vector<std::string> words = {"-c", processors, clirun::kProgram};
                  words.insert(words.end(), arguments.begin(), arguments.end());
                  return words;
              }(), limits);
    EXPECT_EQ(run.status, 0) << limited::Describe(run);
    return ReadAll(out);
}

TEST(Determinism, ARenderIsTheSameFileUnderLoadAndOnFewerProcessors)
{
    const std::string document = TwoCameraDocument();
    const std::string quiet = Render(document, "quiet.mp4");
    // Without this, renders that all came out empty would count as equal.
    ASSERT_GT(quiet.size(), 10000u);
    std::string loaded, loaded_again, two_processors;
    {
        const Load load;
        loaded = Render(document, "loaded.mp4");
        loaded_again = Render(document, "loaded-again.mp4");
        two_processors = Render(document, "two-processors.mp4", TwoProcessors());
    }
    // Comparing inside EXPECT_TRUE keeps the bytes of whole videos out of the failure message.
    EXPECT_TRUE(loaded == quiet) << "rendered under load, the file differs";
    EXPECT_TRUE(loaded_again == quiet) << "rendered under load a second time, the file differs";
    EXPECT_TRUE(two_processors == quiet) << "rendered on two processors, the file differs";
}

}  // namespace
