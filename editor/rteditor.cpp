/*
 * Runs the editing in time steps. A step moves the sources to CurrentTime, hands events to the
 * rules where the mode calls for it, takes the decision that is due and renders into the picture
 * and sound queues. The Pop methods empty these queues and make a step themselves when one is
 * empty. Initialize has to come first; Reset starts the run over. Decisions come from the rule
 * engine through Bridge, from a thread that asks it in advance (Ahead), or from the document's own
 * Output events. While that thread decides, the engine must not be used from here.
 */
#include "editor/rteditor.h"

#include <cmath>
#include <optional>
#include <utility>

#include "editor/complexhookup.h"
#include "events/facts.h"
#include "imaging/fstools.h"
#include "imaging/img.h"
#include "imaging/wave.h"
#include "platform/exception.h"

namespace {

using TClock = std::chrono::steady_clock;

std::int32_t Milliseconds(TClock::time_point from, TClock::time_point to)
{
    return static_cast<std::int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Fact texts end in a line break; a list entry is one line.
std::string ListEntry(std::string fact)
{
    while (!fact.empty() && (fact.back() == '\n' || fact.back() == '\r'))
        fact.pop_back();
    return fact;
}

// The shortest frame duration of the camera sources, as the rules' step fact has it.
std::int32_t ShortestFrameDuration(const TExtendedSources& sources)
{
    std::int64_t shortest = 0;
    for (int i = 0; i < sources.Count(); ++i) {
        const TExtendedSource& source = sources[i];
        if (source.Camera < 0 || source.Rate == 0)
            continue;
        // Scale 1 and Rate 25 give 40 ms; 1001 and 30000 give 33.37, rounded to 33. A zero rate
        // was skipped above, since it would divide by zero.
        const std::int64_t duration =
            std::llround(static_cast<double>(source.Scale) * 1000.0 / source.Rate);
        if (shortest == 0 || duration < shortest)
            shortest = duration;
    }
    return shortest > 0 ? static_cast<std::int32_t>(shortest) : 1;
}

}  // namespace

TRTEditor::TRTEditor(const THubSettings& hub, std::unique_ptr<TDetectorHookup> detectors)
    : TEditor(hub), Detectors(std::move(detectors))
{
    if (!Detectors)
        Detectors = std::make_unique<TComplexDetectorHookup>();
}

TRTEditor::~TRTEditor()
{
    // Ahead holds callbacks that use this object and its Bridge, so it goes first, while both are
    // still whole.
    Ahead.reset();
    Bridge.StopEngine();
    ClearQueues();
    if (Detectors)
        Detectors->Stop();
    Detectors.reset();
}

// Any mode without a case of its own is reported as HalfRealtime. Both callers ask only after
// UsesRules() has said yes.
TPrologBridge::TMode TRTEditor::BridgeMode() const
{
    switch (Mode) {
    case TMode::Realtime: return TPrologBridge::TMode::Realtime;
    case TMode::RealtimeDetectors: return TPrologBridge::TMode::RealtimeDetectors;
    default: return TPrologBridge::TMode::HalfRealtime;
    }
}

void TRTEditor::ClearQueues()
{
    PictureQueue.clear();
    SoundQueue.clear();
}

// Does nothing when no list is attached. Entries go in at the front, and TResultFile::Append
// counts on that to find the new ones.
void TRTEditor::AddResult(std::string fact)
{
    if (ResultList)
        ResultList->push_front(ListEntry(std::move(fact)));
}

namespace {

void CheckQueueLengths(int queue_length, int detector_queue_length)
{
    if (queue_length > TRTEditor::kMaxQueueLength || detector_queue_length > TRTEditor::kMaxQueueLength)
        throw TError("Queue lengths are at most " + std::to_string(TRTEditor::kMaxQueueLength) +
                     " steps!");
}

}  // namespace

void TRTEditor::Initialize(int mode_index, int step_ms, int queue_length,
                           int detector_queue_length, bool video, bool sound, int input_size,
                           int output_size)
{
    // The arguments are checked before any state changes, so a throw from these checks leaves the
    // editor as it was.
    if (Initialized)
        throw TError("Editor already initialized!");
    if (mode_index < ModeAuto || mode_index > ModePregenerated)
        throw TError("Invalid editing mode!");
    CheckQueueLengths(queue_length, detector_queue_length);

    // A deciding thread left from before has to end before the engine is stopped and started again
    // below.
    Ahead.reset();
    Detectors->Create(Online);

    CurrentTime = 0;
    StepLength = step_ms;
    QueueLength = queue_length;
    DetectorQueueLength = detector_queue_length;
    DetectedEvents.Clear();

    // Automatic mode replays the document when it holds at least one Output event and asks the
    // rules otherwise.
    if (mode_index == ModeAuto) {
        const std::int32_t output = Document.FindBuiltInType(TImpExp::btOutput);
        bool has_output = false;
        for (const auto& event : Document.events)
            if (event->Type == output && output >= 0) {
                has_output = true;
                break;
            }
        Mode = has_output ? TMode::Pregenerated : TMode::HalfRealtime;
    } else {
        Mode = static_cast<TMode>(mode_index);
    }

    Bridge.StopEngine();

    ClearQueues();
    InputReduction = input_size;
    Sources.Reset(QueueLength + DetectorQueueLength, InputReduction);

    if (UsesRules()) {
        TPrologBridge::TStart start;
        start.mode = BridgeMode();
        start.rule_sources = RuleSources;
        // The camera list is taken from Sources, so the reset above has to come first.
        start.sources = TPrologBridge::CameraSources(Sources);
        // Only this mode gives the rules the whole document at the start. In Realtime they get its
        // events step by step from HandDocumentEvents.
        if (Mode == TMode::HalfRealtime)
            start.document = &Document;
        std::optional<TParameters> setup;
        // Refers to the locals start and setup, so TDecisionsAhead must have run it by the time
        // its constructor returns: setup is read right below, and both locals end with this block.
        const auto start_engine = [&] { setup = Bridge.Start(start, BuiltInRules, StepLength); };
        // Another bridge's engine would be stopped on the deciding thread, which it does not
        // know; decide step by step then.
        if (DecisionsAhead && Mode == TMode::HalfRealtime && !PL_is_initialised(nullptr, nullptr))
            Ahead = std::make_unique<TDecisionsAhead>(Bridge, start_engine,
                                                      [this] { Bridge.StopEngine(); });
        else
            start_engine();
        if (setup)
            Document.AddEvent(0, TImpExp::BuiltInTypeRow(TImpExp::btSetup).Name, *setup);
        ReadAspectRatios();
    } else if (StepLength < 0) {
        // No engine replaces it here, so the same rule applies without one.
        StepLength = ShortestFrameDuration(Sources);
    }

    FrameWidth = FrameHeight = OutputWidth = OutputHeight = 0;
    Channels = SampleRate = 0;
    VideoOn = SoundOn = false;
    int width = 0, height = 0;
    if (video && Sources.GetOutputSize(width, height)) {
        VideoOn = true;
        FrameWidth = width;
        FrameHeight = height;
    }
    int channels = 0, rate = 0;
    if (sound && Sources.GetFirstAudioFormat(channels, rate)) {
        SoundOn = true;
        Channels = channels;
        SampleRate = rate;
    }
    // The option's value is also the shift count, so the two constants cannot be renumbered
    // freely. A shift by 1 turns 1920 x 1080 into 960 x 540.
    if (output_size == OutputHalf || output_size == OutputQuarter) {
        FrameWidth >>= output_size;
        FrameHeight >>= output_size;
    }
    if (VideoOn) {
        // Both ratios keep the height and change the width. At height 576 an input ratio of 16:9
        // makes the frame 1024 wide, and a crop ratio of 4:3 then makes the output 768 wide. A
        // ratio of zero or less leaves the width alone.
        if (InputAspectRatio > 0)
            FrameWidth = static_cast<std::int32_t>(
                std::lround(static_cast<double>(FrameHeight) * InputAspectRatio));
        OutputWidth = FrameWidth;
        OutputHeight = FrameHeight;
        if (CropAspectRatio > 0)
            OutputWidth = static_cast<std::int32_t>(
                std::lround(static_cast<double>(OutputHeight) * CropAspectRatio));
    }

    EventCursor = 0;
    // No decision is taken until the decision delay has passed, so the first steps render from
    // this empty description.
    SetupOutput({});
    Timings = {};

    if (Mode == TMode::RealtimeDetectors)
        ConfigureDetectors();
    Detectors->Start(Sources, DetectorQueueLength);

    // Steps follow one another at the step length only in the modes that know every event.
    const bool offline = Mode == TMode::HalfRealtime || Mode == TMode::Pregenerated;
    Sources.SetReadAhead(ReadAhead && offline && StepLength > 0 ? StepLength : 0);

    // Set only when all of the setup above has succeeded; after a throw Step still refuses to run
    // and Initialize can be called again.
    Initialized = true;
    BeginAhead();
}

void TRTEditor::BeginAhead()
{
    // Enough answers waiting to ride out the slower steps of the rules, and for the thread
    // to decide in long runs (it rests until a quarter are left).
    constexpr std::size_t kDepth = 64;
    // Both callers have set CurrentTime to 0, so the thread starts there too, with the step length
    // that StepWith adds.
    if (Ahead)
        Ahead->Begin(0, StepLength, kDepth);
}

bool TRTEditor::Deciding() const
{
    // While this holds, Decide takes its answers from the thread. Once it is false, StepWith opens
    // a batch and Decide asks the Bridge directly.
    return Ahead && !Ahead->Drained();
}

void TRTEditor::TakeEngineBack()
{
    if (Ahead)
        Ahead->Stop();
}

void TRTEditor::ConfigureDetectors()
{
    ::ConfigureDetectors(*Detectors, Document, DocumentName);
}

void TRTEditor::Reset(int queue_length, int detector_queue_length)
{
    if (!Initialized)
        throw TError("Editor not initialized!");
    CheckQueueLengths(queue_length, detector_queue_length);
    // What was decided ahead belongs to the run that ends here.
    if (Ahead)
        Ahead->Stop();
    std::optional<TPrologBridge::TBatch> batch;
    // With Ahead, the rules are initialised on its thread through RunThere below, so no batch is
    // opened on this one.
    if (UsesRules() && !Ahead)
        batch.emplace(Bridge);

    CurrentTime = 0;
    QueueLength = queue_length;
    DetectorQueueLength = detector_queue_length;
    DetectedEvents.Clear();

    // The detectors were started on these sources, so they stop before the sources are reset and
    // start again afterwards.
    Detectors->Stop();
    Sources.Reset(QueueLength + DetectorQueueLength, InputReduction);
    Detectors->Start(Sources, DetectorQueueLength);

    ClearQueues();
    EventCursor = 0;
    Timings = {};

    if (Ahead)
        Ahead->RunThere([this] { Bridge.CallInitMain(); });
    else if (UsesRules())
        Bridge.CallInitMain();
    BeginAhead();
}

// Counts on the document's events being in time order: the cursor stops at the first event later
// than CurrentTime and goes on from there in the next step, so each event is handed over once.
void TRTEditor::HandDocumentEvents()
{
    std::vector<std::string> facts;
    const ee::TEvents& events = Document.events;
    while (EventCursor < events.size() && events[EventCursor]->Time <= CurrentTime) {
        facts.push_back(Document.EventFact(*events[EventCursor]));
        ++EventCursor;
    }
    Bridge.ImportEvents(facts, CurrentTime);
}

void TRTEditor::HandDetectedEvents(bool skip)
{
    if (skip)
        Detectors->SkipStep(CurrentTime, Sources);
    else
        Detectors->Step(CurrentTime, Sources);
    Detectors->MoveEventsTo(DetectedEvents);
    // Detected events wait as long as the detector queue lasts. With 5 steps of 40 ms the delay is
    // 200 ms, so at time 1000 the events up to 800 are handed over. Until the delay has passed
    // they only collect in DetectedEvents.
    const std::int32_t delay = DetectorQueueLength * StepLength;
    if (CurrentTime < delay)
        return;
    const std::int32_t due = CurrentTime - delay;
    ee::TEvents& events = DetectedEvents.events;
    std::size_t handed = 0;
    std::vector<std::string> facts;
    while (handed < events.size() && events[handed]->Time <= due) {
        facts.push_back(DetectedEvents.EventFact(*events[handed]));
        AddResult(facts.back());
        ++handed;
    }
    // The events handed over are removed, so the next step starts at the first one not yet due and
    // needs no cursor.
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(handed));
    Bridge.ImportEvents(facts, due);
}

void TRTEditor::Decide(bool skip_rules)
{
    const std::int32_t delay = GetDecisionDelay();
    if (CurrentTime < delay)
        return;
    // The decision lags behind the sources: with a delay of 400 ms, the step at 1000 decides for
    // 600.
    const std::int32_t decided = CurrentTime - delay;
    if (UsesRules()) {
        std::optional<TParameters> output;
        // After an error there the thread decides no more: a later step asks the rules for
        // this time itself.
        if (Deciding()) {
            // The answer is taken even when the rules are skipped, so the thread's answers keep
            // pace with the steps. Without the thread a skipped step does not ask at all.
            output = Ahead->Take(decided);
            if (skip_rules)
                return;
        } else {
            if (skip_rules)
                return;
            output = Bridge.Decide(BridgeMode(), decided);
        }
        // No answer means no change: the output set up last stays in force.
        if (!output)
            return;
        SetupOutput(*output);
        if (DecisionHandler)
            DecisionHandler(decided, *output);
        if (ResultList)
            AddResult(FactText(decided, TImpExp::BuiltInTypeRow(TImpExp::btOutput).Name, *output));
        return;
    }
    const ee::TEvents& events = Document.events;
    // Replay ignores skip_rules. When several Output events fall due in one step, each is reported
    // and the last one stays in force.
    while (EventCursor < events.size() && events[EventCursor]->Time <= decided) {
        const ee::TEvent& event = *events[EventCursor];
        if (event.Type == OutputTypeIndex) {
            SetupOutput(event.Parameters);
            if (DecisionHandler)
                DecisionHandler(event.Time, event.Parameters);
            if (ResultList)
                AddResult(Document.EventFact(event));
        }
        ++EventCursor;
    }
}

void TRTEditor::Render(bool skip_picture)
{
    TWave* wave = nullptr;
    if (SoundOn) {
        // The queue owns the wave; the plain pointer is for rendering within this call only.
        SoundQueue.push_back(std::make_unique<TWave>(Channels, SampleRate));
        wave = SoundQueue.back().get();
    }
    if (VideoOn && !skip_picture && TakesDecoded && FrameWidth == OutputWidth &&
        FrameHeight == OutputHeight) {
        // The chain would copy the frame as it is: the decoder's picture goes out instead.
        if (std::unique_ptr<TImg> plain = PlainShot(FrameWidth, FrameHeight);
            plain && TakesDecoded(*plain)) {
            // The picture is already there, but the step still has to be rendered for its sound,
            // hence the null picture.
            RenderStep(nullptr, wave);
            PictureQueue.push_back(std::move(plain));
            return;
        }
    }
    std::unique_ptr<TImg> picture;
    if (VideoOn && !skip_picture)
        picture = std::make_unique<TImg>(FrameWidth, FrameHeight);
    RenderStep(picture.get(), wave);
    if (!VideoOn)
        return;
    if (picture && (FrameWidth != OutputWidth || FrameHeight != OutputHeight)) {
        auto output = std::make_unique<TImg>(OutputWidth, OutputHeight);
        CopyClipped(*output, *picture);
        picture = std::move(output);
    }
    // A skipped picture is queued as null, so with video on each rendered step adds exactly one
    // entry.
    PictureQueue.push_back(std::move(picture));
}

// Skipping the rules skips the detectors' work as well.
void TRTEditor::Step(bool skip_picture, bool skip_rules) { StepWith(skip_picture, skip_rules, skip_rules); }

// Leaves out the picture and the detectors' work but still asks for the decision, unlike Step with
// skip_rules set.
void TRTEditor::SkippedStep() { StepWith(true, true, false); }

void TRTEditor::StepWith(bool skip_picture, bool skip_detectors, bool skip_rules)
{
    if (!Initialized)
        throw TError("Editor not initialized!");
    std::optional<TPrologBridge::TBatch> batch;
    // One batch covers the Bridge calls of the whole step. It is left out while the thread is
    // deciding, since the engine is then in use there.
    if (UsesRules() && !Deciding())
        batch.emplace(Bridge);
    const TClock::time_point t0 = TClock::now();

    // The order matters: detectors and rendering work on the sources at CurrentTime, the rules
    // must have the events before they decide, and the picture shows the decision just made.
    Sources.Step(CurrentTime);
    const TClock::time_point t1 = TClock::now();

    if (Mode == TMode::Realtime)
        HandDocumentEvents();
    else if (Mode == TMode::RealtimeDetectors)
        HandDetectedEvents(skip_detectors);
    const TClock::time_point t2 = TClock::now();

    Decide(skip_rules);
    const TClock::time_point t3 = TClock::now();

    Render(skip_picture);
    const TClock::time_point t4 = TClock::now();

    // Moved on only at the end, so a step that throws leaves CurrentTime where it was.
    CurrentTime += StepLength;
    Timings = {Milliseconds(t0, t1), Milliseconds(t1, t2), Milliseconds(t2, t3),
               Milliseconds(t3, t4), Milliseconds(t0, t4)};
}

std::unique_ptr<TImg> TRTEditor::PopPicture()
{
    if (!VideoOn)
        return nullptr;
    if (PictureQueue.empty())
        Step(false, false);
    // With video on, a step queues one entry, so the front exists here. It is null when that step
    // skipped its picture.
    std::unique_ptr<TImg> picture = std::move(PictureQueue.front());
    PictureQueue.pop_front();
    return picture;
}

std::unique_ptr<TWave> TRTEditor::PopSound()
{
    if (!SoundOn)
        return nullptr;
    // Waves without data are dropped and further steps made until one has sound or all sources
    // have finished. With video on, those steps queue pictures too.
    for (;;) {
        if (Sources.AllFinished())
            return nullptr;
        if (SoundQueue.empty())
            Step(false, false);
        std::unique_ptr<TWave> wave = std::move(SoundQueue.front());
        SoundQueue.pop_front();
        if (wave && wave->Size > 0)
            return wave;
    }
}

// Unlike PopSound, makes no step and hands out empty waves as well; null means that nothing is
// queued.
std::unique_ptr<TWave> TRTEditor::TakeSound()
{
    if (SoundQueue.empty())
        return nullptr;
    std::unique_ptr<TWave> wave = std::move(SoundQueue.front());
    SoundQueue.pop_front();
    return wave;
}

void TRTEditor::DropSound()
{
    if (SoundOn && !SoundQueue.empty())
        SoundQueue.pop_front();
}

TRTEditor::TVideoFormat TRTEditor::GetVideoFormat() const
{
    // The last two values form a fraction: a step of 40 ms gives 25000 / 1000, or 25 pictures a
    // second. A step length of 0 gives 0 instead of dividing by it.
    return {OutputWidth, OutputHeight, StepLength != 0 ? 1000000 / StepLength : 0, 1000};
}

std::vector<TRTEditor::TFloatControl> TRTEditor::ReadRuleConfiguration(int kind)
{
    // Bridge is called on this thread, so the deciding thread has to let go of the engine first.
    TakeEngineBack();
    return Bridge.ReadRuleConfiguration(kind);
}

void TRTEditor::WriteRuleConfiguration(int kind, const std::string& name, float value)
{
    TakeEngineBack();
    Bridge.WriteRuleConfiguration(kind, name, value);
}
