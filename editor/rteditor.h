#pragma once
// The real-time editor: drives sources, rules (or a document's pregenerated decisions) and
// detectors one step at a time and queues one composed picture and one sound block per step.
//
// A step at time T reads every source at T, hands the events due to the rules, and asks for
// the output at T' = T - D, D = (editing queue + detector queue) x step, so that the rules
// already know the events of the steps after T'. The picture of a step is composed from the
// oldest frames of the sources' rings, the frames of T'.
//
// Ownership: pictures and sound blocks belong to the queues until they are popped; whoever
// pops one owns it. The result list is the caller's; decisions are inserted at its front.
// Errors: TError with the messages below; errors of the rule engine as Exception with the
// engine's message (editor/prologbridge.h). All operations run on one thread; with decisions
// ahead (SetDecisionsAhead) the rules of mode Half RT run on a thread of the editor's own.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/decisionsahead.h"
#include "editor/detectorhookup.h"
#include "editor/editor.h"
#include "editor/prologbridge.h"
#include "editor/prologsources.h"

class TImg;
class TWave;

class TRTEditor : public TEditor {
public:
    enum class TMode : std::uint8_t {
        HalfRealtime = 1,
        Realtime = 2,
        RealtimeDetectors = 3,
        Pregenerated = 4,
    };
    // The choices of the main window, index 0 to 4.
    enum TModeIndex { ModeAuto = 0, ModeHalfRT = 1, ModeRT = 2, ModeRTDetectors = 3, ModePregenerated = 4 };
    // Output size index: 0 "Original", 1 "Half", 2 "Quarter".
    enum TOutputSize { OutputOriginal = 0, OutputHalf = 1, OutputQuarter = 2 };

    using TFloatControl = TPrologBridge::TFloatControl;
    // The result list: fact texts (without the closing line break), newest at the front.
    using TResultList = std::deque<std::string>;

    struct TVideoFormat {
        std::int32_t Width = 0;
        std::int32_t Height = 0;
        std::int32_t Rate = 0;  // frames per second = Rate / Scale
        std::int32_t Scale = 1000;
    };
    struct TAudioFormat {
        std::int32_t Channels = 0;
        std::int32_t SampleRate = 0;
    };
    // Where the last step spent its time, in milliseconds.
    struct TTimings {
        std::int32_t Reading = 0;
        std::int32_t Events = 0;
        std::int32_t Rules = 0;
        std::int32_t Rendering = 0;
        std::int32_t Total = 0;
    };

    // detectors: the hook-up to use; none gives the composite detectors of detectors/
    // (editor/complexhookup.h).
    explicit TRTEditor(const THubSettings& hub = {},
                       std::unique_ptr<TDetectorHookup> detectors = nullptr);
    // Stops the engine, empties both queues (deleting what they hold), drops the detectors.
    ~TRTEditor() override;

    // Once per document. mode_index 0 to 4 (0 "Auto": "Pregenerated" when the document has an
    // "Output" event, "Half RT" otherwise); step_ms < 0 becomes the shortest frame duration of
    // the camera sources (1 without one); input_size is the sources' reduction (0 to 2),
    // output_size a further reduction of the composed pictures (TOutputSize). In the rule
    // modes it starts the engine, loads RuleSources, asserts the recording facts, calls "init"
    // and stores the answer of setup_events as a "Setup" event at time 0. Throws TError
    // "Editor already initialized!" the second time; an error of the rules leaves the editor
    // uninitialised.
    void Initialize(int mode_index, int step_ms, int queue_length, int detector_queue_length,
                    bool video, bool sound, int input_size, int output_size);
    // The longest editing or detector queue, in steps (each step of it keeps a frame of every
    // source); Initialize and Reset throw TError beyond it.
    static constexpr int kMaxQueueLength = 250;
    // Back to time 0 with new queue lengths; the rules get "init_main" and keep what they
    // know otherwise; the effect chains stay. TError "Editor not initialized!" before
    // Initialize.
    void Reset(int queue_length, int detector_queue_length);
    // One step at the current time. skip_picture: no picture is composed (an empty entry is
    // queued); skip_rules: the rules are not asked, the last decision stays, the detectors
    // are given no frame. Sound, events and time run on either way. TError "Editor not
    // initialized!" before Initialize.
    void Step(bool skip_picture, bool skip_rules);
    // The step a paced run skips to catch up: no picture is composed and the detectors are
    // given no frame, but the rules are asked as in every step, so that what is decided does
    // not depend on how loaded the machine is.
    void SkippedStep();

    // The front picture (a null entry for a skipped step), stepping once first when the queue
    // is empty; nothing when video is off.
    std::unique_ptr<TImg> PopPicture();
    // The front sound block that holds samples, stepping as needed; nothing when sound is off
    // or every source has ended.
    std::unique_ptr<TWave> PopSound();
    // The front sound block as it is (it may hold no samples), without stepping; nothing when
    // the queue is empty. Encoders use it to keep one block per picture.
    std::unique_ptr<TWave> TakeSound();
    // Deletes the front sound block, if any.
    void DropSound();
    int PictureQueueLength() const { return static_cast<int>(PictureQueue.size()); }
    int SoundQueueLength() const { return static_cast<int>(SoundQueue.size()); }

    // Output size and rate 1000000 / step (integer division) over scale 1000; rate 0 for a
    // step of 0.
    TVideoFormat GetVideoFormat() const;
    TAudioFormat GetAudioFormat() const { return {Channels, SampleRate}; }
    // list may be null: decisions are then not listed.
    void SetResultList(TResultList* list) { ResultList = list; }
    // Called with every decision applied: the decided time and the output description.
    using TDecisionHandler = std::function<void(std::int32_t, const TParameters&)>;
    void SetDecisionHandler(TDecisionHandler handler) { DecisionHandler = std::move(handler); }

    // The rule controls of one kind (0 cameras, 1 and 2 persons); empty without an engine.
    std::vector<TFloatControl> ReadRuleConfiguration(int kind);
    // Replaces the user's override of one control; nothing without an engine.
    void WriteRuleConfiguration(int kind, const std::string& name, float value);

    // In mode Half RT, from the next Initialize or Reset on: the rules decide ahead on a
    // thread of their own (editor/decisionsahead.h), the same decisions in the same order.
    // The engine belongs to that thread while the run goes on; ReadRuleConfiguration,
    // WriteRuleConfiguration and RuleEngine take it back, and the rest of the run decides
    // step by step after the decisions already made. A step that skips the rules drops its
    // decision. The other modes keep their order either way.
    void SetDecisionsAhead(bool on) { DecisionsAhead = on; }

    // In modes Half RT and Pregenerated, from the next Initialize on: the sources read their
    // pictures ahead, each on a thread of its own (TExtendedSources::SetReadAhead); the
    // pictures and sound are the same. The real-time modes read step by step either way.
    void SetReadAhead(bool on) { ReadAhead = on; }
    // Whether an encoder takes a picture's decoded picture (TImg::Decoded) instead of its
    // pixels.
    using TTakesDecoded = std::function<bool(const TImg&)>;
    // For a caller that hands the pictures to an encoder: a plain camera shot (one camera's
    // whole frame at the output size, no effect changing a pixel) whose decoded picture
    // takes accepts is queued as that picture alone, without pixels, which are then not even
    // made; the encoder gets the picture the chain would have copied, without the round trip
    // through 32 bits. Every other picture is composed as before. None: off.
    void SetPassDecoded(TTakesDecoded takes)
    {
        TakesDecoded = std::move(takes);
        Sources.SetKeepDecoded(TakesDecoded != nullptr);
    }

    // Chooses the kind of detectors made at the next Initialize.
    void SetOnline(bool online) { Online = online; }
    // Where the presentation detector's new slides go (the owner's slide queue), for the
    // detectors made at the next Initialize.
    void SetSlideSink(TDetectorHookup::TSlideSink sink) { Detectors->SetSlideSink(std::move(sink)); }
    // A live run: the detectors drop frames rather than make a step wait for them.
    void SetDetectorsDropWhenFull(bool drop) { Detectors->SetDropWhenFull(drop); }
    std::int64_t DroppedDetectorFrames() const { return Detectors->DroppedFrames(); }

    // Where the rule engine's own output goes (it also applies to a running engine).
    void SetRuleOutput(TPrologBridge::TOutput output)
    {
        TakeEngineBack();
        Bridge.SetOutput(output);
    }

    // What the editor shows of itself.
    TMode GetMode() const { return Mode; }
    bool IsInitialized() const { return Initialized; }
    std::int32_t GetTime() const { return CurrentTime; }
    std::int32_t GetStepLength() const { return StepLength; }
    std::int32_t GetQueueLength() const { return QueueLength; }
    std::int32_t GetDetectorQueueLength() const { return DetectorQueueLength; }
    // D = (editing queue + detector queue) x step, in milliseconds.
    std::int32_t GetDecisionDelay() const { return (QueueLength + DetectorQueueLength) * StepLength; }
    bool IsVideoOn() const { return VideoOn; }
    bool IsSoundOn() const { return SoundOn; }
    std::int32_t GetFrameWidth() const { return FrameWidth; }
    std::int32_t GetFrameHeight() const { return FrameHeight; }
    const TTimings& GetTimings() const { return Timings; }
    bool IsEngineRunning() const { return Bridge.IsRunning(); }
    // The bridge itself, for goals beyond the editing loop (tools, tests).
    TPrologBridge& RuleEngine()
    {
        TakeEngineBack();
        return Bridge;
    }

    // The rule sources, loaded in order by Initialize ("Built in 0" or file paths).
    std::vector<std::string> RuleSources;

private:
    bool UsesRules() const { return Mode != TMode::Pregenerated; }
    TPrologBridge::TMode BridgeMode() const;
    void AddResult(std::string fact);
    void ClearQueues();
    void ConfigureDetectors();
    void HandDocumentEvents();
    // skip: a skipped step, whose frames the detectors are not given.
    void StepWith(bool skip_picture, bool skip_detectors, bool skip_rules);
    void HandDetectedEvents(bool skip);
    void Decide(bool skip_rules);
    void Render(bool skip_picture);
    void BeginAhead();
    bool Deciding() const;
    void TakeEngineBack();

    TMode Mode = TMode::HalfRealtime;
    bool Initialized = false;
    std::int32_t CurrentTime = 0;
    std::int32_t StepLength = 40;
    std::int32_t QueueLength = 0;  // editing queue, steps
    std::int32_t DetectorQueueLength = 0;
    std::size_t EventCursor = 0;  // index into Document.events
    bool VideoOn = false;
    bool SoundOn = false;
    std::int32_t FrameWidth = 0;
    std::int32_t FrameHeight = 0;
    std::int32_t Channels = 0;
    std::int32_t SampleRate = 0;
    std::int32_t OutputWidth = 0;
    std::int32_t OutputHeight = 0;
    std::int32_t InputReduction = 0;
    std::deque<std::unique_ptr<TImg>> PictureQueue;
    std::deque<std::unique_ptr<TWave>> SoundQueue;
    TResultList* ResultList = nullptr;
    TDecisionHandler DecisionHandler;
    TTimings Timings;

    TPrologSources BuiltInRules;
    TPrologBridge Bridge;
    bool DecisionsAhead = false;
    bool ReadAhead = false;
    TTakesDecoded TakesDecoded;
    // With decisions ahead in mode Half RT: the thread the engine starts, decides and stops on.
    std::unique_ptr<TDecisionsAhead> Ahead;

    std::unique_ptr<TDetectorHookup> Detectors;
    TImpExp DetectedEvents;
    bool Online = false;
};
