#pragma once
// The host side of the rule engine: start and stop of the embedded SWI-Prolog engine, the rule
// sources, the facts about the recording, and every goal the editor runs, as one method each
// in the order a run meets them. The real-time editor owns one bridge and calls it from its
// own thread only.
//
// Errors: any exception of the engine, and any answer that does not decode, leaves the call
// as an Exception (platform/exception.h) carrying the engine's message text (PrologMessage);
// frames and queries are closed and the engine is detached on the way out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <SWI-Prolog.h>

#include "editor/boxtable.h"
#include "events/events.h"
#include "platform/exception.h"

class TExtendedSources;
class TImpExp;
class TPrologSources;

// A rule step stopped because it ran past its time limit.
class ERuleTimeout : public Exception {
public:
    using Exception::Exception;
};

class TPrologBridge {
public:
    // The editing modes that run rules, numbered as the editor numbers them.
    enum class TMode : std::uint8_t { HalfRealtime = 1, Realtime = 2, RealtimeDetectors = 3 };

    // Where the engine's user_output (progress texts, the rules' export lines) goes.
    enum class TOutput { StandardOutput, StandardError, Nothing };

    // What the recording facts need of one source of the editor.
    struct TCameraSource {
        std::int32_t camera = -1;  // below 0: not a camera, no facts
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int64_t frames = 0;
        std::uint32_t rate = 1;  // frames per second = rate / scale
        std::uint32_t scale = 1;
        std::int32_t offset_ms = 0;
        bool endless = false;  // loops or is live: pictures at every time
        bool pictures = true;  // false: the source gives no pictures at all
    };

    // The recording facts as asserted: end(end_ms) and step(step_ms).
    struct TRecordingFacts {
        std::int32_t end_ms = 0;
        std::int32_t step_ms = 1;
    };

    // One rule control: a camera number or a person's name as the rules write it, and its
    // value (0 until read).
    struct TFloatControl {
        std::string name;
        float value = 0.0f;
    };

    // The editor's sources as the recording facts need them, in source order.
    static std::vector<TCameraSource> CameraSources(const TExtendedSources& sources);

    // The fact texts of a document's events for mode Half RT: type by type in the order of
    // the event types, within a type in document order.
    static std::vector<std::string> DocumentFacts(const TImpExp& document);

    // What a rule may take, for every engine of the process from its next start (memory) or
    // its next step (time). A step that runs past step_timeout_ms is stopped with the engine's
    // own interrupt: in Half RT the run fails with ERuleTimeout, in the real-time modes the
    // step is skipped. memory_bytes bounds both the engine's stacks and the clauses the rules
    // hold; past it the goal fails with the engine's message.
    struct TLimits {
        std::int32_t step_timeout_ms = 10000;  // 0: none
        std::int64_t memory_bytes = DefaultMemoryBytes();
    };
    static void SetLimits(const TLimits& limits);
    static TLimits Limits();
    // A quarter of the machine's memory, at least 256 MiB.
    static std::int64_t DefaultMemoryBytes();

    // Stops the goal that runs now, and any later one, with the engine's interrupt, until the
    // next start. Safe in a signal handler.
    static void Interrupt();

    // The kinds of rule controls: 0 cameras (c_const), 1 persons (p_const), 2 persons
    // (s_person_mult).
    static constexpr int kControlKinds = 3;

    // Tells the engine library it runs inside a windowed application; starts no engine.
    TPrologBridge();
    // Stops the engine when this bridge runs it.
    ~TPrologBridge();
    TPrologBridge(const TPrologBridge&) = delete;
    TPrologBridge& operator=(const TPrologBridge&) = delete;

    // Applies from the next start on, and at once to a running engine.
    void SetOutput(TOutput output);
    TOutput Output() const { return output_; }

    // True while this bridge holds the process's engine.
    bool IsRunning() const;

    // Stops a running engine (this bridge's or another's: a process has one), then starts a
    // new one with the program's own path, "--stack-limit=" of the memory limit, "--no-signals",
    // "-q", and loads the host's prelude into it.
    // An engine that cannot start raises Exception "failed to initialise"; the process goes on.
    // Afterwards the engine is attached to the calling thread only inside a batch.
    void StartEngine();

    // Attaches the engine, shuts it down and forgets it. Nothing when this bridge runs none.
    void StopEngine();

    // The bracket of every batch of calls: attach the main engine to this thread and open a
    // foreign frame; on the way out close the frame, handle pending signals and set no engine.
    // Batches nest: only the outermost attaches and detaches. Needs a running engine.
    class TBatch {
    public:
        explicit TBatch(TPrologBridge& bridge);
        ~TBatch();
        TBatch(const TBatch&) = delete;
        TBatch& operator=(const TBatch&) = delete;

    private:
        TPrologBridge& bridge_;
        unsigned generation_ = 0;
        fid_t frame_ = 0;
    };

    // Every method below needs a running engine and runs as a batch of its own (inside the
    // caller's batch when one is open).

    // Loads each source in list order into module user, as a source file with its
    // directives: a built-in name loads its text under that name (an unknown index loads
    // nothing), any other name is a file path, with every backslash turned into a slash.
    // A source that does not load cleanly (a syntax error, an error or a failure in a
    // directive, a predicate it redefines) stops the loading after it, raising every such
    // message of that source, each with its file and line.
    void LoadRuleSources(const std::vector<std::string>& names, const TPrologSources& built_in);

    // camera(N, W, H) for every source with a camera number of 0 or more, in order, then
    // begin(0), end(E) and step(S): E the latest end, S the shortest frame duration (1 when
    // there is no camera). A negative step_ms is replaced by S.
    TRecordingFacts AssertRecordingFacts(std::span<const TCameraSource> sources,
                                         std::int32_t& step_ms);

    // Asserts each fact text in order (document events, due or detected events).
    void AssertFacts(std::span<const std::string> facts);

    // The facts of a document's events for mode Half RT, in the order of DocumentFacts, each
    // asserted as it is made; the heads and hands go to the box table instead (boxtable.h),
    // kept at the recording's steps (step_ms of the step fact).
    void AssertDocument(const TImpExp& document, std::int32_t step_ms);
    const TBoxTable& Boxes() const { return boxes_; }

    // rule_configuration_user(s_mode, half_realtime) or (s_mode, realtime).
    void AssertModeFact(TMode mode);

    // "init" and "init_main". False when the goal fails.
    bool CallInit();
    bool CallInitMain();

    // setup_events(L): the pairs of L, or nothing when it fails.
    std::optional<ee::TParameters> SetupEvents();

    // One step's events: asserts the facts, calls "import_step" when there was at least one,
    // then real_time_generate(time_ms).
    void ImportEvents(std::span<const std::string> facts, std::int32_t time_ms);

    // main_step(T, L) in mode Half RT, realtime_step(T, L) otherwise: the output description
    // for time_ms, or nothing when the goal fails (the previous output stays in force).
    std::optional<ee::TParameters> Decide(TMode mode, std::int32_t time_ms);

    // The whole start of an editor in the modes that run rules: start the engine, load the
    // rule sources, the recording facts, in Half RT the document's event facts, the mode fact,
    // "init", then setup_events. Returns the setup pairs when setup_events answers.
    struct TStart {
        TMode mode = TMode::HalfRealtime;
        std::vector<std::string> rule_sources;
        std::vector<TCameraSource> sources;
        std::vector<std::string> document_facts;  // asserted in mode Half RT only
        const TImpExp* document = nullptr;         // instead of document_facts: AssertDocument
    };
    std::optional<ee::TParameters> Start(const TStart& start, const TPrologSources& built_in,
                                     std::int32_t& step_ms);

    // The rule controls of one kind, read from camera/1 or person/1 and rule_configuration/3.
    // Empty when no engine runs. A camera name that is not an integer raises EConvertError.
    std::vector<TFloatControl> ReadRuleConfiguration(int kind);

    // Replaces the user's override of one control: retractall and then assert of
    // rule_configuration_user(Key, Name, Value), built as terms (the name as an integer for
    // cameras, an atom for persons; the value with six decimals). Nothing when no engine runs.
    void WriteRuleConfiguration(int kind, const std::string& name, float value);

    // Parses a text into a term and asserts it / calls it (once). CallText is false when the
    // goal fails.
    void AssertText(std::string_view text);
    bool CallText(std::string_view text);

    // Runs predicate(leading..., L) in module user and decodes L as a list of pairs; nothing
    // when the goal fails. Errors of decoding are the engine's type errors: a value that is not
    // a list or ends in something else than [] (list), an element that is not compound.
    std::optional<ee::TParameters> QueryPairs(const char* predicate,
                                          std::span<const std::int64_t> leading = {});

    // All solutions of predicate(X) in module user, each as text.
    std::vector<std::string> QueryAll(const char* predicate);

    // The message of an exception term, through message_to_string/2.
    static std::string PrologMessage(term_t exception);

    // Any term as text, the way write/1 writes it.
    static std::string TermText(term_t term);

private:
    // Every goal runs under the host's guard once its prelude is loaded (rules/host.pl);
    // time_limit_ms 0 takes no time limit.
    bool RunGoal(term_t goal, std::int32_t time_limit_ms = 0);
    void LoadPrelude();
    std::optional<ee::TParameters> QueryPairsWithin(const char* predicate,
                                                    std::span<const std::int64_t> leading,
                                                    std::int32_t time_limit_ms);
    void ApplyOutput();

    TOutput output_ = TOutput::StandardOutput;
    int batch_depth_ = 0;
    bool guarded_ = false;
    TBoxTable boxes_;
};
