// Loading a large event document and writing its facts, against libxml2's own parse of the
// same file (xmllint --noout) in the same run. Also: time-ordered insertion against a plain
// append. Run by hand: build/bench/bench_events_load [events]
//
// With document paths instead (for instance the sample lecture looped to 10, 30 and 120
// minutes): the time and peak memory of loading each, by the streaming reader and by the
// tree reader it replaced, against xmllint --noout and xmllint --stream --noout, each in a
// process of its own, and the heap bytes the loaded container holds an event:
// build/bench/bench_events_load DOC...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "events/facts.h"
#include "events/impexp.h"
#include "tests/support/treeloader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the shortest of the rounds, since other load on the machine can only lengthen a run.
// With no rounds the starting value 1e300 comes back, so callers pass at least 1.
double Best_ms(int rounds, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// A lecture-like document in the newer form: speaking, head positions, slides, outputs.
void WriteDocument(const std::string& path, int count)
{
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AVEvents>\n<EventGroups>\n"
           "  <Group><ID>1</ID><Name>Speaking</Name><Enabled>1</Enabled><Meaning>State</Meaning></Group>\n"
           "</EventGroups>\n<EventTypes>\n"
           "  <Type><ID>1</ID><Name>Start speaking</Name><Key>F2</Key><Group>1</Group><GroupIndex>0</GroupIndex></Type>\n"
           "  <Type><ID>2</ID><Name>Stop speaking</Name><Key>F3</Key><Group>1</Group><GroupIndex>1</GroupIndex></Type>\n"
           "  <Type><ID>3</ID><Name>Head</Name></Type>\n"
           "  <Type><ID>4</ID><Name>Slide.Change</Name></Type>\n"
           "  <Type><ID>5</ID><Name>Output</Name></Type>\n"
           "</EventTypes>\n<File>\n  <TimeFormat>Milliseconds</TimeFormat>\n";
    for (int c = 1; c <= 4; ++c)
        out << "  <Source Camera=\"" << c << "\" Rate=\"25\" Scale=\"1\" Width=\"720\" Height=\"576\">cams\\cam" << c
            << ".avi</Source>\n";
    // The apostrophe in the last name needs no escaping in XML because the attributes are in
    // double quotes, but it puts a quote character into the data to be loaded.
    const char* persons[] = {"A", "B", "C", "O'Brien"};
    for (int i = 0; i < count; ++i) {
        // Events are 40 ms apart and written in time order; 100000 of them end at 3999960 ms,
        // about 67 minutes.
        const int time = i * 40;
        // Of every ten events five are head positions, three are speaking turns, one is a slide
        // and one an output.
        const int kind = i % 10;
        out << "  <Event><ID>";
        if (kind < 5) {
            // X is written with a decimal point and Y with a comma, so both spellings get loaded:
            // i = 3 gives X="0.21" and Y="0,9".
            out << "3</ID><Time>" << time << "</Time><Parameters Camera=\"" << 1 + i % 4 << "\" Person=\""
                << persons[i % 4] << "\" X=\"0." << (i * 7) % 100 << "\" Y=\"0," << (i * 3) % 100
                << "\" Size=\"0.12\"/></Event>\n";
        } else if (kind < 8) {
            // Only kind 5 starts speaking; kinds 6 and 7 both write a stop.
            out << (kind == 5 ? 1 : 2) << "</ID><Time>" << time << "</Time><Text>Turn " << i
                << "</Text><Parameters Person=\"" << persons[i % 4] << "\"/></Event>\n";
        } else if (kind == 8) {
            // Integer division numbers the slides one by one: event 8 is slide 0, event 18 slide
            // 1.
            out << "4</ID><Time>" << time << "</Time><Parameters Camera=\"4\"><Slide>" << i / 10
                << "</Slide><File>slides\\s" << i / 10 << ".png</File></Parameters></Event>\n";
        } else {
            out << "5</ID><Time>" << time << "</Time><Parameters Camera=\"" << 1 + i % 4
                << "\" EffectL2=\"PIPL2\" PIPL2CenterX=\"0,25\" PIPL2Camera=\"2\"/></Event>\n";
        }
    }
    out << "</File>\n</AVEvents>\n";
}

struct TCost {
    double wall_ms;
    // Linux reports ru_maxrss in KiB, hence the division by 1024 where it is printed as MiB.
    long peak_kib;
};

// work in a child process of its own: its wall time and peak resident memory.
TCost InChild(const std::function<void()>& work)
{
    const auto start = Clock::now();
    // A process of its own gives each measurement its own peak, which within one process could
    // only ever rise. The wall time includes the fork and the exit.
    const pid_t child = fork();
    if (child == 0) {
        work();
        // _exit skips the exit handlers and the flushing of stdio, so output the parent had
        // buffered before the fork is not written twice.
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this one child, whereas RUSAGE_CHILDREN would give the largest
    // peak of all children so far.
    wait4(child, &status, 0, &usage);
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), usage.ru_maxrss};
}

void MeasureDocument(const std::string& path)
{
    const double mb = double(std::filesystem::file_size(path)) / 1e6;
    size_t events = 0;
    const TCost xmllint = InChild([&] { execlp("xmllint", "xmllint", "--noout", path.c_str(), nullptr); });
    const TCost stream = InChild([&] { execlp("xmllint", "xmllint", "--stream", "--noout", path.c_str(), nullptr); });
    const TCost ours = InChild([&] {
        TImpExp container;
        container.Load(path, false, false, -1);
    });
    const TCost tree = InChild([&] {
        treeloader::TTreeLoader container;
        container.LoadTree(path, false, false, -1);
    });
    // What the loaded container keeps on the heap, per event (the allocator's own overhead
    // included, read from its statistics; the load's passing buffers are freed by then), in a
    // process of its own so that no earlier load's freed memory is reused.
    double heapPerEvent = 0;
    {
        int channel[2];
        if (pipe(channel) != 0) return;
        const pid_t child = fork();
        if (child == 0) {
            auto held = [] {
                const struct mallinfo2 info = mallinfo2();
                return info.uordblks + info.hblkhd;
            };
            malloc_trim(0);
            const size_t before = held();
            TImpExp container;
            container.Load(path, false, false, -1);
            malloc_trim(0);
            const size_t figures[2] = {container.events.size(), held() - before};
            if (write(channel[1], figures, sizeof figures) != sizeof figures) _exit(1);
            _exit(0);
        }
        close(channel[1]);
        size_t figures[2] = {0, 0};
        if (read(channel[0], figures, sizeof figures) != sizeof figures) std::fprintf(stderr, "bench: no figures\n");
        close(channel[0]);
        waitpid(child, nullptr, 0);
        events = figures[0];
        heapPerEvent = double(figures[1]) / double(std::max<size_t>(events, 1));
    }
    std::printf("%s: %.1f MB, %zu events, the container holds %.0f bytes an event\n", path.c_str(), mb, events,
                heapPerEvent);
    auto row = [&](const char* name, const TCost& c) {
        std::printf("  %-28s %9.0f ms %7.1f ms/MB  peak %8.1f MiB  ratio to xmllint --stream: time %.2f\n", name,
                    c.wall_ms, c.wall_ms / mb, c.peak_kib / 1024.0, c.wall_ms / stream.wall_ms);
    };
    row("xmllint --noout", xmllint);
    row("xmllint --stream --noout", stream);
    row("Load (streaming reader)", ours);
    row("Load (tree reader, before)", tree);
}

}  // namespace

int main(int argc, char** argv)
{
    // An existing file as the first argument selects the comparison by document, and then all
    // arguments are taken as paths. Otherwise the first argument is the number of events to
    // generate.
    if (argc > 1 && std::filesystem::is_regular_file(argv[1])) {
        for (int i = 1; i < argc; ++i) MeasureDocument(argv[i]);
        return 0;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string path = (std::filesystem::temp_directory_path() / "montavo_bench_events.xml").string();
    WriteDocument(path, count);
    std::printf("document: %d events, %.1f MB (%s)\n", count,
                double(std::filesystem::file_size(path)) / 1e6, path.c_str());
    const int rounds = 5;

    const double xmllint_ms = Best_ms(rounds, [&] {
        // The path is put in single quotes for the shell. The round's time includes starting the
        // shell and xmllint.
        if (std::system(("xmllint --noout '" + path + "'").c_str()) != 0) std::fprintf(stderr, "xmllint failed\n");
    });
    const std::string cli = MONTAVO_BINARY_DIR "/bin/montavo-cli";
    const double cli_ms = Best_ms(rounds, [&] {
        if (std::system((cli + " facts '" + path + "' >/dev/null").c_str()) != 0) std::fprintf(stderr, "facts failed\n");
    });
    // Declared outside the lambda so that the size of the last round's text can be printed; each
    // round loads the document and builds the text from nothing.
    size_t factBytes = 0;
    const double inProcess_ms = Best_ms(rounds, [&] {
        TImpExp container;
        container.Load(path, false, false, -1);
        std::string facts;
        for (const auto& event : container.events)
            AppendFactText(facts, event->Time, container.types[size_t(event->Type)].Name, event->Parameters);
        factBytes = facts.size();
    });
    std::printf("xmllint --noout                 %8.1f ms\n", xmllint_ms);
    std::printf("montavo-cli facts >/dev/null    %8.1f ms   ratio %.2f\n", cli_ms, cli_ms / xmllint_ms);
    std::printf("Load + facts in process         %8.1f ms   ratio %.2f  (%zu bytes of facts)\n", inProcess_ms,
                inProcess_ms / xmllint_ms, factBytes);

    // Insertion in time order against appending the same events to a plain vector.
    const int inserts = 1000000;
    const double append_ms = Best_ms(rounds, [&] {
        std::vector<std::unique_ptr<ee::TEvent>> plain;
        for (int i = 0; i < inserts; ++i) {
            auto event = std::make_unique<ee::TEvent>();
            // Three events in a row share each time (0, 0, 0, 1, 1, 1), so the insertion also
            // meets equal times. They arrive already in order, so this measures adding at the end,
            // not in the middle.
            event->Time = i / 3;
            plain.push_back(std::move(event));
        }
    });
    const double sorted_ms = Best_ms(rounds, [&] {
        TImpExp container;
        container.types.push_back({});
        for (int i = 0; i < inserts; ++i) {
            auto event = std::make_unique<ee::TEvent>();
            event->Time = i / 3;
            container.InsertEvent(std::move(event));
        }
    });
    std::printf("1e6 sorted InsertEvent          %8.1f ms   ratio %.2f to a plain append (%.1f ms)\n", sorted_ms,
                sorted_ms / append_ms, append_ms);
    // Setting the variable to anything, even an empty value, keeps the generated document.
    if (!std::getenv("MONTAVO_BENCH_KEEP")) std::filesystem::remove(path);
    return 0;
}
