// montavo-cli detect DOC: runs only the sources and the detectors of a document and prints
// what the detectors find.

#include <climits>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "cli/board_picture.h"
#include "cli/command.h"
#include "cli/editing_options.h"
#include "editor/complexhookup.h"
#include "editor/editor.h"
#include "events/facts.h"
#include "media/avfile.h"
#include "media/sources.h"

namespace {

// Checks the options, opens the document, sets up the detectors and steps sources and detectors
// together on one clock. Events gather in detected and are printed once at the end. Bad options
// throw UsageError, while a document that cannot be used gives a message and the failure code.
int RunDetect(const cli::Args& args)
{
    const std::string& path = args.positional.at(0);
    const long step = args.GetInt("step", 40);
    // A step of at least 1 ms is needed for the time loop to advance; the upper limit is one hour.
    if (step < 1 || step > 3600000)
        throw cli::UsageError("--step must be a number of milliseconds from 1, not '" +
                              args.Get("step") + "'");
    const long queue = args.GetInt("detector-queue", 0);
    if (queue < 0 || queue > 1000)
        throw cli::UsageError("--detector-queue must be a whole number from 0 to 1000, not '" +
                              args.Get("detector-queue") + "'");
    // Kept optional so that a missing --until differs from --until 0, which ends the loop before
    // its first step.
    std::optional<long> until;
    if (args.Has("until")) {
        until = args.GetInt("until", 0);
        // The limit is INT_MAX because times are handed to the sources and detectors as int.
        if (*until < 0 || *until > INT_MAX)
            throw cli::UsageError("--until must be a whole number from 0, not '" +
                                  args.Get("until") + "'");
    }
    // Both outputs are set before the document is opened, as standard output is meant for the
    // event facts alone.
    cli::RouteDetectorOutput(args.Has("verbose"));
    TExtendedSources::SetDiagnosticOutput(&std::cerr);

    TEditor editor;
    try {
        editor.OpenDocument(path);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "montavo-cli detect: %s: %s\n", path.c_str(), error.what());
        return cli::kExitFailure;
    }
    try {
        // Has its own handler because the path is passed in; the message is therefore printed
        // without putting the path in front again.
        cli::RefuseNoPictures(path, editor.Sources);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "montavo-cli detect: %s\n", error.what());
        return cli::kExitFailure;
    }
    TExtendedSources& sources = editor.Sources;
    // The ring holds the frames the detectors' queues may still refer to.
    sources.Reset(int(queue), TExtendedSources::ReductionNone);

    TComplexDetectorHookup detectors;
    // The order matters from here on: create, configure from the document, write the board picture
    // if asked, and only then start, so the detectors start with their configuration in place.
    detectors.Create(args.Has("online"));
    ConfigureDetectors(detectors, editor.Document, editor.DocumentName);
    cli::WriteBoardPictureIfAsked(args, sources, int(queue), *detectors.Detector());
    detectors.Start(sources, int(queue));

    // A looping video source plays on past its nominal end, so end_ms may not stop the loop when
    // there is one.
    bool loops = false;
    for (int i = 0; i < sources.Count(); ++i)
        loops = loops || (sources[i].Loop && sources[i].IsReading(TAVFile::StreamVideo));
    const std::int32_t end_ms = sources.GetEndTime();
    // Only a warning. Without --until and without a looping source, the loop below then stops at
    // its first test; with a looping one it may run until it is interrupted.
    if (!until && (sources.AllFinished() || end_ms <= 0))
        std::fprintf(stderr, "montavo-cli: no source with pictures ends; --until sets an "
                             "end\n");

    TImpExp detected;
    cli::InterruptGuard interrupt;
    bool interrupted = false;
    for (long time = 0;; time += step) {
        // With --until, the ends of the sources are not looked at. The limit itself is excluded:
        // --until 10000 with a step of 40 runs 250 steps, the last at 9960.
        if (until ? time >= *until
                  : (sources.AllFinished() || (!loops && time >= end_ms)))
            break;
        // Stops before the next time could exceed the int range that the casts below depend on.
        if (time > INT_MAX - step)
            break;
        // Looked at once per step, so an interrupt takes effect between steps, and the loop is
        // left the normal way with the events found so far.
        if (cli::InterruptGuard::Interrupted()) {
            interrupted = true;
            break;
        }
        // Sources go first, so the detectors work on the pictures of this very time. The events
        // are then moved out in each step, which keeps them in order of arrival.
        sources.Step(int(time));
        detectors.Step(int(time), sources);
        detectors.MoveEventsTo(detected);
    }
    // Finishing can bring out events from frames still queued, so they are collected once more
    // before the detectors are stopped.
    detectors.Finish();
    detectors.MoveEventsTo(detected);
    detectors.Stop();

    std::string out;
    // Event types are indices into the types of the same TImpExp, so names must be looked up in
    // detected and not in the document.
    for (const auto& event : detected.events)
        AppendFactText(out, event->Time, detected.types[std::size_t(event->Type)].Name,
                       event->Parameters);
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "montavo-cli detect: cannot write the events\n");
        return cli::kExitFailure;
    }
    // Reported only after the events are printed, so an interrupted run still delivers what it
    // found but returns failure.
    if (interrupted) {
        std::fprintf(stderr, "montavo-cli detect: interrupted\n");
        return cli::kExitFailure;
    }
    return cli::kExitOk;
}

cli::CommandSpec DetectCommand()
{
    cli::CommandSpec command;
    command.name = "detect";
    command.summary = "print the events the detectors find in a document's cameras";
    command.usage = "[options] DOC";
    command.description =
        "Opens the event document DOC with its media, configures the detectors from its "
        "\"Detector\" events and runs only the sources and the detectors, step by step from "
        "time 0, without rules. Prints every detected event as its fact text (as facts prints "
        "it, with the \"Camera\" that saw it), one per line, oldest first. Without --online the "
        "position and presentation detectors run, with it the face and slide-change detectors "
        "of cameras 1 to 4.";
    command.example = "montavo-cli detect --online --until 10000 examples/sample/lecture.xml";
    command.options.push_back({"online", 0, "",
                            "the face and slide-change detectors (the desktop program's "
                            "\"Online\" box)",
                            "the position and presentation detectors"});
    command.options.push_back({"until", 0, "MS", "stop at this time in milliseconds",
                            "until every source has ended"});
    // The default shown here is text only; the value used is the fallback in RunDetect's GetInt
    // call. The same goes for step, so change both together.
    command.options.push_back({"detector-queue", 0, "N",
                            "frames each detector may lag behind on its own thread; 0 runs "
                            "them one after the other in the steps",
                            "0"});
    command.options.push_back({"step", 0, "MS", "step length in milliseconds", "40"});
    cli::AddBoardPictureOption(command);
    command.options.push_back({"verbose", 'v', "",
                            "show the detectors' console lines on standard error", "quiet"});
    command.min_positional = 1;
    command.max_positional = 1;
    command.run = RunDetect;
    return command;
}

}  // namespace

MONTAVO_COMMAND(DetectCommand());
