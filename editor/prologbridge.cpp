/*
 * Runs the process's single SWI-Prolog engine, feeds it rules and facts, and brings answers back
 * as pairs of text. Start fixes the order: engine and prelude, rule sources, recording facts,
 * document facts in half real time, the mode, then initialisation and the set-up query;
 * ImportEvents and Decide serve the steps after that. Work on terms happens inside a TBatch, which
 * attaches the engine to the calling thread and opens a frame for the term references. Check and
 * Solve turn Prolog errors into C++ exceptions. Owner, generation, limits and interrupt flag are
 * shared by all bridges, so starting one stops another.
 */
#include "editor/prologbridge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include "editor/prologsources.h"
#include "events/facts.h"
#include "events/impexp.h"
#include "media/sources.h"
#include "platform/exception.h"
#include "platform/programpaths.h"

// Generated from rules/host.pl at build time.
#include "rules/builtin_rule_parts.h"
#include "rules/host_prelude.h"

namespace {

// The bridge that runs the process's one engine, or none.
TPrologBridge* g_engine_owner = nullptr;
// Counts engine starts, so that a batch outliving its engine leaves the new one alone.
unsigned g_engine_generation = 0;

// The engine keeps the argument vector it was started with, so it lives here.
struct TEngineArguments {
    // The pointers refer into these strings, so the strings must not change while an engine runs.
    // The pointer array is longer than the text array, and its unused entries stay null, which
    // ends the vector as C expects.
    std::array<std::string, 4> texts;
    std::array<char*, 10> pointers{};
};
TEngineArguments g_arguments;

// The fallback text where a call failed without leaving an exception, or where the engine cannot
// put its exception into words.
const char kNoMessage[] = "[ERROR: Failed to generate message.  Internal error]\n";

// Closing the frame releases the term references made since it was opened but keeps the bindings
// made meanwhile. Loops open one per round so that references do not pile up until the batch ends.
class TFrame {
public:
    TFrame() : frame_(PL_open_foreign_frame()) {}
    ~TFrame() { PL_close_foreign_frame(frame_); }
    TFrame(const TFrame&) = delete;
    TFrame& operator=(const TFrame&) = delete;

private:
    fid_t frame_;
};

// Only the first solution is used; the query is cut when it goes out of scope.
class TQuery {
public:
    TQuery(predicate_t predicate, term_t arguments)
        : query_(PL_open_query(nullptr, PL_Q_NODEBUG | PL_Q_CATCH_EXCEPTION, predicate,
                               arguments)) {}
    // Cutting drops the remaining choice points but keeps the solution's bindings, whereas closing
    // the query would undo them. QueryPairsWithin depends on this: it decodes the output argument
    // after RunGoal's query is gone.
    ~TQuery() {
        if (query_)
            PL_cut_query(query_);
    }
    TQuery(const TQuery&) = delete;
    TQuery& operator=(const TQuery&) = delete;
    qid_t get() const { return query_; }

private:
    qid_t query_;
};

// Only a term montavo_step_timeout with exactly one argument becomes ERuleTimeout, the type Decide
// catches; any other term becomes a plain Exception carrying the engine's message.
[[noreturn]] void RaiseTerm(term_t exception) {
    atom_t name;
    std::size_t arity = 0;
    if (PL_get_name_arity(exception, &name, &arity) && arity == 1 &&
        std::string_view(PL_atom_chars(name)) == "montavo_step_timeout")
        throw ERuleTimeout(TPrologBridge::PrologMessage(exception));
    throw Exception(TPrologBridge::PrologMessage(exception));
}

// After a call of the foreign interface failed: raises the engine's pending exception.
[[noreturn]] void RaisePending() {
    term_t pending = PL_exception(0);
    if (!pending)
        throw Exception(kNoMessage);
    // The term gets a reference of its own before the exception is cleared, since the message is
    // made by another call into the engine, which should not start with an exception pending.
    term_t exception = PL_copy_term_ref(pending);
    PL_clear_exception();
    RaiseTerm(exception);
}

// For interface calls that return zero on failure. Not for goals: a goal may fail without an
// error, and Solve tells the two apart.
void Check(int ok) {
    if (!ok)
        RaisePending();
}

// The standard error(type_error(Expected, Culprit), _), raised without the context that the
// foreign interface would fill in (it would name an internal predicate of the engine).
[[noreturn]] void RaiseTypeError(const char* expected, term_t culprit) {
    // A culprit foo where a list was expected gives error(type_error(list, foo), _).
    term_t exception = PL_new_term_ref();
    Check(PL_unify_term(exception, PL_FUNCTOR_CHARS, "error", 2, PL_FUNCTOR_CHARS, "type_error",
                        2, PL_CHARS, expected, PL_TERM, culprit, PL_VARIABLE));
    RaiseTerm(exception);
}

// Throws when the query reported an exception; otherwise returns whether it succeeded.
bool Solve(const TQuery& query) {
    if (!query.get())
        RaisePending();
    if (PL_next_solution(query.get()))
        return true;
    // A zero from PL_next_solution means either plain failure or an exception. The query was
    // opened to catch exceptions, so the exception is looked up on the query itself.
    if (term_t exception = PL_exception(query.get()))
        RaiseTerm(exception);
    return false;
}

// The returned reference belongs to the innermost open frame, so a batch must be open and the term
// must be used before that frame closes. The text goes in with its length and needs no terminating
// zero.
term_t Parse(std::string_view text) {
    term_t term = PL_new_term_ref();
    if (!PL_put_term_from_chars(term, REP_UTF8, text.size(), text.data())) {
        // The syntax error is either pending or left in the term.
        if (PL_exception(0))
            RaisePending();
        RaiseTerm(term);
    }
    return term;
}

// Functors keep their name atoms alive, so the atom's own reference is dropped at once.
functor_t Functor(const char* name, int arity) {
    atom_t atom = PL_new_atom(name);
    functor_t functor = PL_new_functor(atom, arity);
    PL_unregister_atom(atom);
    return functor;
}

// Rules and facts are looked up in module user; the prelude's own predicates are in montavo_host
// and are called with that qualifier.
predicate_t UserPredicate(const char* name, int arity) {
    return PL_predicate(name, arity, "user");
}

// This unifies rather than overwrites, so the reference must be fresh. The text becomes an atom
// without being parsed: capitals, blanks and quotes need no escaping.
void PutAtom(term_t term, std::string_view text) {
    Check(PL_unify_chars(term, PL_ATOM | REP_UTF8, text.size(), text.data()));
}

term_t AtomTerm(const char* name) {
    term_t term = PL_new_term_ref();
    Check(PL_put_atom_chars(term, name));
    return term;
}

// Shared by the process. A new memory limit takes effect at the next engine start, a new step
// limit at the next Decide.
TPrologBridge::TLimits g_limits;
std::atomic<bool> g_interrupt{false};
// Being lock-free, the flag can be set from another thread while the engine is busy, without
// waiting for it.
static_assert(std::atomic<bool>::is_always_lock_free);

// Reaches Prolog as host_interrupted/0, which succeeds while the flag is set. The flag stays set
// until the next StartEngine.
foreign_t HostInterrupted() { return g_interrupt.load() ? TRUE : FALSE; }

// The toolkit's StrToInt: optional blanks, a sign and decimal digits, all of the text.
std::int32_t StrToInt(const std::string& text) {
    std::size_t begin = text.find_first_not_of(' ');
    std::size_t end = text.find_last_not_of(' ');
    std::int32_t value = 0;
    if (begin != std::string::npos) {
        const char* first = text.data() + begin;
        const char* last = text.data() + end + 1;
        // from_chars accepts a minus sign but no plus, so a plus is stepped over first.
        if (*first == '+')
            ++first;
        auto [ptr, ec] = std::from_chars(first, last, value);
        // The number must reach the end of the text: "12" passes, while "12a" stops before the
        // letter and throws. A value beyond 32 bits sets the error code and throws as well.
        if (ec == std::errc() && ptr == last && first != last)
            return value;
    }
    throw EConvertError("'" + text + "' is not a valid integer value");
}

// A text read as a decimal real; a text that is not a number reads as 0.
double ReadReal(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\n");
    if (begin == std::string::npos)
        return 0.0;
    const char* first = text.data() + begin;
    if (*first == '+')
        ++first;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), value);
    // Text after the number is ignored, so "1.5x" reads as 1.5; a number out of range reads as 0.
    return ec == std::errc() ? value : 0.0;
}

// The value as "%f" would write it (six decimals), read back: what the override holds.
double SixDecimals(float value) {
    // The float 0.1f widens to about 0.10000000149; written with six decimals and read back, it is
    // the double 0.1. The largest float needs 39 digits, a sign, a point and six decimals, 47
    // characters, so the buffer suffices.
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                   static_cast<double>(value), std::chars_format::fixed, 6);
    double rounded = value;
    if (ec == std::errc())
        std::from_chars(buffer.data(), end, rounded);
    return rounded;
}

// Both configuration methods call this before they look for an engine, so a kind outside 0 to 2
// throws even when none runs.
const char* ControlKey(int kind) {
    switch (kind) {
    case 0: return "c_const";
    case 1: return "p_const";
    case 2: return "s_person_mult";
    }
    throw std::out_of_range("rule control kind " + std::to_string(kind));
}

// The control's name as the rules know it: a camera number, or a person's atom.
void PutControlName(term_t term, int kind, const std::string& name) {
    // The camera must be an integer term, as the atom '3' does not unify with the number 3. A
    // camera name that is not a number throws.
    if (kind == 0)
        Check(PL_put_int64(term, StrToInt(name)));
    else
        PutAtom(term, name);
}

std::string ProgramPath() { return platform::ProgramPath().string(); }

// The engine aborts the process when its home holds no boot file; a home named by the
// environment that would do so is refused here instead.
bool HomeUsable() {
    // SWIPL counts only when SWI_HOME_DIR is not set at all; an empty SWI_HOME_DIR ends the search
    // and passes.
    const char* home = std::getenv("SWI_HOME_DIR");
    if (!home)
        home = std::getenv("SWIPL");
    if (!home || !*home)
        return true;
    std::error_code error;
    if (!std::filesystem::is_directory(home, error))
        return true;  // the engine ignores it and looks elsewhere
    // The error-code overload makes an unreadable path count as unusable instead of throwing.
    return std::filesystem::is_regular_file(std::filesystem::path(home) / "boot.prc", error);
}

}  // namespace

// ---- engine start and stop ----

TPrologBridge::TPrologBridge() { PL_action(PL_ACTION_GUIAPP, TRUE); }

// Leaves an engine that belongs to another bridge running.
TPrologBridge::~TPrologBridge() { StopEngine(); }

bool TPrologBridge::IsRunning() const { return g_engine_owner == this; }

// The choice is remembered in any case; without an engine it takes effect when StartEngine applies
// it.
void TPrologBridge::SetOutput(TOutput output) {
    output_ = output;
    if (IsRunning()) {
        TBatch batch(*this);
        ApplyOutput();
    }
}

// Also serves as a restart, since the owner stopped first may be this bridge. If the start then
// fails, no engine is left running.
void TPrologBridge::StartEngine() {
    if (g_engine_owner)
        g_engine_owner->StopEngine();

    if (!HomeUsable())
        throw Exception("failed to initialise");
    // The engine takes its stack limit in units of 1024 bytes: 1073741824 bytes become 1048576k.
    // The flag --no-signals leaves signal handling to the program, and -q suppresses the banner.
    g_arguments.texts = {ProgramPath(),
                         "--stack-limit=" + std::to_string(g_limits.memory_bytes / 1024) + "k",
                         "--no-signals", "-q"};
    g_arguments.pointers.fill(nullptr);
    for (std::size_t i = 0; i < g_arguments.texts.size(); ++i)
        g_arguments.pointers[i] = g_arguments.texts[i].data();
    if (!PL_initialise(static_cast<int>(g_arguments.texts.size()), g_arguments.pointers.data()))
        throw Exception("failed to initialise");
    // The owner must be set before the first batch, whose constructor refuses a bridge that is not
    // running.
    g_engine_owner = this;
    ++g_engine_generation;
    g_interrupt = false;
    // RunGoal must call goals directly until the prelude is in, because host_guarded is defined
    // there.
    guarded_ = false;
    TBoxTable::Install(&boxes_);
    PL_register_foreign_in_module("user", "host_interrupted", 0,
                                  reinterpret_cast<pl_function_t>(HostInterrupted), 0);

    // The initialising thread holds the engine now; release it unless a batch of the
    // caller's is open, then route the output and load the prelude in a batch of its own.
    if (batch_depth_ == 0)
        PL_set_engine(nullptr, nullptr);
    ApplyOutput();
    LoadPrelude();
}

void TPrologBridge::LoadPrelude() {
    TBatch batch(*this);
    // The prelude is read from an open string. The goal is parsed as Goal - Text so that the
    // variable can be fetched as the second argument and bound to the source, which therefore
    // needs no quoting.
    term_t goal = Parse("setup_call_cleanup(open_string(Text, In), "
                        "load_files(user:montavo_host, [stream(In), silent(true)]), close(In)) - Text");
    term_t text = PL_new_term_ref();
    Check(PL_get_arg(2, goal, text));
    Check(PL_unify_chars(text, PL_STRING | REP_UTF8, std::strlen(kHostPrelude), kHostPrelude));
    // Overwrites the reference to the pair with its goal half, so the text half has to be fetched
    // before this.
    Check(PL_get_arg(1, goal, goal));
    RunGoal(goal);
    TFrame frame;
    term_t limit = PL_new_term_ref();
    term_t call = PL_new_term_ref();
    Check(PL_put_int64(limit, g_limits.memory_bytes));
    // The prelude gets the limit in bytes, the same figure that set the stack limit on the command
    // line.
    Check(PL_cons_functor(call, Functor("host_set_memory_limit", 1), limit));
    term_t qualified = PL_new_term_ref();
    Check(PL_cons_functor(qualified, Functor(":", 2), AtomTerm("montavo_host"), call));
    RunGoal(qualified);
    // Each built-in part is handed to the prelude by name and text. The frame inside the loop
    // frees the references of one part before the next.
    for (const TRulePart& part : kBuiltInRuleParts) {
        TFrame part_frame;
        term_t arguments = PL_new_term_refs(2);
        Check(PL_put_atom_chars(arguments, part.name));
        Check(PL_put_chars(arguments + 1, PL_STRING | REP_UTF8, std::strlen(part.text), part.text));
        term_t add = PL_new_term_ref();
        Check(PL_cons_functor_v(add, Functor("host_add_rule_part", 2), arguments));
        term_t goal = PL_new_term_ref();
        Check(PL_cons_functor(goal, Functor(":", 2), AtomTerm("montavo_host"), add));
        RunGoal(goal);
    }
    // Set last: from here on RunGoal sends goals through host_guarded.
    guarded_ = true;
}

void TPrologBridge::SetLimits(const TLimits& limits) { g_limits = limits; }

TPrologBridge::TLimits TPrologBridge::Limits() { return g_limits; }

std::int64_t TPrologBridge::DefaultMemoryBytes() {
    constexpr std::int64_t kLeast = std::int64_t(256) << 20;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0)
        return kLeast;
    // A quarter of the physical memory, but at least 256 MiB: 16 GiB give 4 GiB, while 512 MiB
    // would give 128 and are raised to 256. The page count is widened first so that the product is
    // formed in 64 bits.
    return std::max(kLeast, std::int64_t(pages) * page_size / 4);
}

// Only sets the flag and returns at once; a running goal notices when host_interrupted is next
// called.
void TPrologBridge::Interrupt() { g_interrupt = true; }

void TPrologBridge::StopEngine() {
    if (!IsRunning())
        return;
    // Between batches no thread holds the engine, so it is attached here before the clean-up.
    PL_set_engine(PL_ENGINE_MAIN, nullptr);
    // Exit status 0, with the flag that keeps exit hooks from cancelling the clean-up.
    PL_cleanup(0 | PL_CLEANUP_NO_CANCEL);
    // Batches still open see from the owner that their engine is gone and do not close their
    // frames.
    g_engine_owner = nullptr;
    guarded_ = false;
    boxes_.Forget();
    TBoxTable::Uninstall();
}

void TPrologBridge::ApplyOutput() {
    switch (output_) {
    case TOutput::StandardOutput:
        // Finds the stream on file descriptor 1 and makes it both user_output and the current
        // output, so that explicit and default writes go to the same place.
        CallText("stream_property(S, file_no(1)), !, "
                 "set_stream(S, alias(user_output)), set_output(S)");
        break;
    case TOutput::StandardError:
        CallText("set_stream(user_error, alias(user_output)), set_output(user_error)");
        break;
    case TOutput::Nothing:
        CallText("open_null_stream(S), set_stream(S, alias(user_output)), set_output(S)");
        break;
    }
}

// ---- batches ----

TPrologBridge::TBatch::TBatch(TPrologBridge& bridge) : bridge_(bridge) {
    if (!bridge.IsRunning())
        throw std::logic_error("rule engine batch without a running engine");
    // Only the outermost batch attaches the engine; nested ones just count, so methods that open a
    // batch can call one another freely.
    if (bridge.batch_depth_ == 0) {
        const int rc = PL_set_engine(PL_ENGINE_MAIN, nullptr);
        // The engine is not waited for: if another thread holds it, the batch throws. The depth
        // has not been raised yet, which matters because no destructor runs after a throwing
        // constructor.
        if (rc != PL_ENGINE_SET)
            throw Exception("rule engine in use by another thread");
    }
    ++bridge.batch_depth_;
    generation_ = g_engine_generation;
    frame_ = PL_open_foreign_frame();
}

TPrologBridge::TBatch::~TBatch() {
    // The engine may have been stopped or restarted inside the batch.
    const bool same_engine = bridge_.IsRunning() && generation_ == g_engine_generation;
    if (same_engine)
        PL_close_foreign_frame(frame_);
    // The depth falls even when the engine has gone, so the count stays right for the next one.
    // The last batch handles what is pending and then detaches, so that another thread can attach.
    if (--bridge_.batch_depth_ == 0 && bridge_.IsRunning()) {
        PL_handle_signals();
        PL_set_engine(nullptr, nullptr);
    }
}

// ---- text goals and queries ----

std::string TPrologBridge::TermText(term_t term) {
    char* text = nullptr;
    std::size_t length = 0;
    // Any term is converted as write/1 would print it, so the atom 'Camera 1' comes without
    // quotes. With CVT_EXCEPTION a failed conversion leaves an exception for Check to raise.
    Check(PL_get_nchars(term, &length, &text, CVT_WRITE | CVT_EXCEPTION | BUF_STACK | REP_UTF8));
    return std::string(text, length);  // the engine's buffer is temporary
}

// Falls back to the fixed text instead of raising, since it is called while another error is being
// reported.
std::string TPrologBridge::PrologMessage(term_t exception) {
    TFrame frame;
    term_t arguments = PL_new_term_refs(2);
    std::string message = kNoMessage;
    if (!PL_put_term(arguments, exception))
        return message;
    predicate_t message_to_string = PL_predicate("message_to_string", 2, "$messages");
    if (PL_call_predicate(nullptr, PL_Q_NODEBUG | PL_Q_CATCH_EXCEPTION, message_to_string,
                          arguments)) {
        char* text = nullptr;
        std::size_t length = 0;
        if (PL_get_nchars(arguments + 1, &length, &text, CVT_WRITE | BUF_STACK | REP_UTF8))
            message.assign(text, length);
    }
    // An exception from formatting the message must not remain and be taken for the failure of a
    // later call.
    PL_clear_exception();
    return message;
}

bool TPrologBridge::RunGoal(term_t goal, std::int32_t time_limit_ms) {
    // Used while the prelude is being loaded; the time limit has no effect on this path.
    if (!guarded_) {
        TQuery query(UserPredicate("call", 1), goal);
        return Solve(query);
    }
    // host_guarded(user:Goal, Limit), the goal qualified so that it runs in user.
    term_t arguments = PL_new_term_refs(2);
    Check(PL_cons_functor(arguments, Functor(":", 2), AtomTerm("user"), goal));
    Check(PL_put_int64(arguments + 1, time_limit_ms));
    TQuery query(PL_predicate("host_guarded", 2, "montavo_host"), arguments);
    return Solve(query);
}

void TPrologBridge::AssertText(std::string_view text) {
    TBatch batch(*this);
    term_t clause = Parse(text);
    // Calls assert directly, not through RunGoal, so neither the guard nor a time limit applies.
    // The clause goes after those already present, and the order of calls is the order of the
    // facts.
    TQuery query(UserPredicate("assert", 1), clause);
    Solve(query);
}

// Reports only whether the goal succeeded; bindings of its variables are out of reach once the
// batch closes.
bool TPrologBridge::CallText(std::string_view text) {
    TBatch batch(*this);
    return RunGoal(Parse(text));
}

namespace {

// Reads any two-argument term as a pair, whatever its functor: both a=1 and a-1 give the name a
// and the value 1. Terms of another arity are skipped, and a number as element raises a type
// error.
ee::TParameters DecodePairs(term_t list) {
    if (!PL_is_list(list))
        RaiseTypeError("list", list);
    ee::TParameters pairs;
    // PL_get_list moves the tail forward, so the walk uses a copy and the caller's reference keeps
    // the whole list.
    term_t tail = PL_copy_term_ref(list);
    term_t element = PL_new_term_ref();
    term_t argument = PL_new_term_ref();
    while (PL_get_list(tail, element, tail)) {
        atom_t name;
        std::size_t arity = 0;
        if (!PL_get_name_arity(element, &name, &arity))
            RaiseTypeError("compound", element);
        if (arity != 2)
            continue;
        if (!PL_get_arg(1, element, argument))
            RaisePending();
        // The name must become text before the same reference is reused for the value.
        std::string pair_name = TPrologBridge::TermText(argument);
        if (!PL_get_arg(2, element, argument))
            RaisePending();
        pairs.push_back(ee::TParameter{std::move(pair_name), TPrologBridge::TermText(argument)});
    }
    // A proper list ends in nil. A partial one such as [a=1|T] passes the first test and is caught
    // only here.
    if (!PL_get_nil(tail))
        RaiseTypeError("list", tail);
    return pairs;
}

}  // namespace

std::optional<ee::TParameters> TPrologBridge::QueryPairs(const char* predicate,
                                                     std::span<const std::int64_t> leading) {
    return QueryPairsWithin(predicate, leading, 0);
}

std::optional<ee::TParameters> TPrologBridge::QueryPairsWithin(
    const char* predicate, std::span<const std::int64_t> leading, std::int32_t time_limit_ms) {
    TBatch batch(*this);
    // The given integers come first and a fresh variable last: main_step with the time 40 is
    // called as main_step(40, Output).
    const int arity = static_cast<int>(leading.size()) + 1;
    term_t arguments = PL_new_term_refs(arity);
    for (std::size_t i = 0; i < leading.size(); ++i)
        Check(PL_put_int64(arguments + static_cast<term_t>(i), leading[i]));
    term_t goal = PL_new_term_ref();
    Check(PL_cons_functor_v(goal, Functor(predicate, arity), arguments));
    // No value means that the goal failed; an error or a timeout throws instead.
    if (!RunGoal(goal, time_limit_ms))
        return std::nullopt;
    return DecodePairs(arguments + static_cast<term_t>(leading.size()));
}

std::vector<std::string> TPrologBridge::QueryAll(const char* predicate) {
    TBatch batch(*this);
    term_t argument = PL_new_term_ref();
    TQuery query(UserPredicate(predicate, 1), argument);
    std::vector<std::string> solutions;
    // Each round backtracks into the next solution and rebinds the same argument, so its text is
    // copied at once.
    while (Solve(query))
        solutions.push_back(TermText(argument));
    return solutions;
}

// ---- rule sources and facts ----

std::vector<TPrologBridge::TCameraSource>
TPrologBridge::CameraSources(const TExtendedSources& sources) {
    std::vector<TCameraSource> cameras;
    cameras.reserve(static_cast<std::size_t>(sources.Count()));
    for (int i = 0; i < sources.Count(); ++i) {
        const TExtendedSource& s = sources[i];
        cameras.push_back({s.Camera, s.Width, s.Height, s.Length, s.Rate, s.Scale, s.Offset,
                           s.Loop || s.Live, s.IsReading(TAVFile::StreamVideo)});
    }
    return cameras;
}

std::vector<std::string> TPrologBridge::DocumentFacts(const TImpExp& document) {
    // Facts are grouped by type in the order of the type table and keep the document's order
    // within a type; AssertDocument goes through the events the same way. An event whose type is
    // not in the table gives no fact.
    std::vector<std::string> facts;
    facts.reserve(document.events.size());
    for (std::size_t type = 0; type < document.types.size(); ++type)
        for (const auto& event : document.events)
            if (event->Type == static_cast<std::int32_t>(type))
                facts.push_back(document.EventFact(*event));
    return facts;
}

void TPrologBridge::LoadRuleSources(const std::vector<std::string>& names,
                                    const TPrologSources& built_in) {
    TBatch batch(*this);
    for (const std::string& name : names) {
        TFrame frame;
        term_t goal = PL_new_term_ref();
        term_t file = PL_new_term_ref();
        if (TPrologSources::IsBuiltIn(name)) {
            const char* text = built_in.GetText(name);
            // A built-in name without a text is passed over and the remaining sources still load.
            if (!text)
                continue;
            term_t source = PL_new_term_ref();
            PutAtom(file, name);
            Check(PL_put_chars(source, PL_STRING | REP_UTF8, std::strlen(text), text));
            Check(PL_cons_functor(goal, Functor("host_load_text", 2), file, source));
        } else {
            std::string path = name;
            for (char& c : path)
                if (c == '\\')
                    c = '/';
            // The path as an atom: no text of the path is ever parsed.
            PutAtom(file, path);
            Check(PL_cons_functor(goal, Functor("host_load_file", 1), file));
        }
        // The loading predicates belong to the prelude's module, hence the qualifier. A failing
        // load is not reported, but a Prolog error throws and ends the loop.
        term_t qualified = PL_new_term_ref();
        Check(PL_cons_functor(qualified, Functor(":", 2), AtomTerm("montavo_host"), goal));
        RunGoal(qualified);
    }
}

TPrologBridge::TRecordingFacts
TPrologBridge::AssertRecordingFacts(std::span<const TCameraSource> sources,
                                    std::int32_t& step_ms) {
    TBatch batch(*this);
    std::int64_t end_ms = 0;
    std::int64_t shortest_ms = 0;
    for (const TCameraSource& source : sources) {
        if (source.camera < 0)
            continue;
        AssertText("camera(" + std::to_string(source.camera) + ", " +
                   std::to_string(source.width) + ", " + std::to_string(source.height) + ")");
        // An empty span from 0 to 0 tells the rules that this camera never has a picture.
        if (!source.pictures)
            AssertText("camera_pictures(" + std::to_string(source.camera) + ", 0, 0)");
        if (source.rate == 0)
            continue;  // no frame rate: neither a length nor a frame duration
        // A frame lasts scale times 1000 over rate milliseconds: scale 1001 and rate 30000 give
        // about 33.37.
        const double scale_ms = static_cast<double>(source.scale) * 1000.0;
        if (source.pictures && !source.endless) {
            // A step shows the frame nearest its time: the last one until half a frame
            // after it began.
            const std::int64_t last =
                std::llround((static_cast<double>(source.frames) - 0.5) * scale_ms / source.rate) +
                source.offset_ms;
            // With 100 frames at 25 per second and no offset the last picture time is 99.5 times
            // 40, or 3980, while the source ends at 4000. The lower bound keeps a source of zero
            // frames from ending before its offset.
            AssertText("camera_pictures(" + std::to_string(source.camera) + ", " +
                       std::to_string(source.offset_ms) + ", " +
                       std::to_string(std::clamp<std::int64_t>(last, source.offset_ms, INT32_MAX)) + ")");
        }
        const std::int64_t end =
            std::llround(static_cast<double>(source.frames) * scale_ms / source.rate) +
            source.offset_ms;
        const std::int64_t duration = std::llround(scale_ms / source.rate);
        // The recording ends with its latest source; the start value 0 keeps a negative end from
        // counting.
        if (end > end_ms)
            end_ms = end;
        // Zero stands for no duration yet. The shortest frame wins, so sources at 25 and 50 frames
        // per second give a step of 20.
        if (shortest_ms == 0 || duration < shortest_ms)
            shortest_ms = duration;
    }
    TRecordingFacts facts;
    facts.end_ms = static_cast<std::int32_t>(std::min<std::int64_t>(end_ms, INT32_MAX));
    facts.step_ms = shortest_ms > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(
                                          shortest_ms, INT32_MAX))
                                    : 1;
    // A negative step asks for the derived one and is replaced in the caller's variable; otherwise
    // the caller's value stays. The step fact below holds the derived value in both cases.
    if (step_ms < 0)
        step_ms = facts.step_ms;
    AssertText("begin(0)");
    AssertText("end(" + std::to_string(facts.end_ms) + ")");
    AssertText("step(" + std::to_string(facts.step_ms) + ")");
    return facts;
}

void TPrologBridge::AssertFacts(std::span<const std::string> facts) {
    TBatch batch(*this);
    for (const std::string& fact : facts)
        AssertText(fact);
}

void TPrologBridge::AssertDocument(const TImpExp& document, std::int32_t step_ms) {
    TBatch batch(*this);
    boxes_.Clear();
    // Type names differ in more than letter case, so one type at most gives a kind's facts,
    // and its events come in time order, as the table needs them.
    for (int kind = 0; kind < TBoxTable::kKinds; ++kind)
        boxes_.Keep(kind);
    std::string fact;
    for (std::size_t type = 0; type < document.types.size(); ++type) {
        const int kind = TBoxTable::KindOfType(document.types[type].Name);
        const bool boxed = kind >= 0;
        for (const auto& event : document.events) {
            if (event->Type != static_cast<std::int32_t>(type))
                continue;
            // Most of the work can bypass the engine here: a box the table can take in never
            // becomes a Prolog fact. Only an irregular one goes on to be written as text.
            if (boxed && boxes_.Add(kind, event->Time, event->Parameters) !=
                             TBoxTable::TAdded::Irregular)
                continue;
            fact.clear();
            AppendFactText(fact, event->Time, document.types[type].Name, event->Parameters);
            if (!boxed) {
                AssertText(fact);
                continue;
            }
            // A value that only the engine reads right: the box from the fact's own terms.
            TFrame frame;
            term_t pairs = PL_new_term_ref();
            // The event's pairs are the second argument of its fact; they are parsed but the fact
            // itself is not asserted.
            Check(PL_get_arg(2, Parse(fact), pairs));
            boxes_.AddTerms(kind, event->Time, pairs);
        }
    }
    // Comes after the last box, with the step length the caller derived from the recording.
    boxes_.Seal(step_ms);
}

void TPrologBridge::AssertModeFact(TMode mode) {
    AssertText(mode == TMode::HalfRealtime ? "rule_configuration_user(s_mode, half_realtime)"
                                           : "rule_configuration_user(s_mode, realtime)");
}

bool TPrologBridge::CallInit() { return CallText("init"); }

bool TPrologBridge::CallInitMain() { return CallText("init_main"); }

std::optional<ee::TParameters> TPrologBridge::SetupEvents() { return QueryPairs("setup_events"); }

void TPrologBridge::ImportEvents(std::span<const std::string> facts, std::int32_t time_ms) {
    TBatch batch(*this);
    AssertFacts(facts);
    // import_step runs only when facts came in, and after all of them; real_time_generate runs for
    // each call, with the time in milliseconds.
    if (!facts.empty())
        CallText("import_step");
    CallText("real_time_generate(" + std::to_string(time_ms) + ")");
}

std::optional<ee::TParameters> TPrologBridge::Decide(TMode mode, std::int32_t time_ms) {
    const std::int64_t time[] = {time_ms};
    const std::int32_t limit = Limits().step_timeout_ms;
    // A timeout here passes on to the caller as ERuleTimeout, unlike in real time, where it is
    // caught below.
    if (mode == TMode::HalfRealtime)
        return QueryPairsWithin("main_step", time, limit);
    // In real time a step that takes too long is given up: the previous output stays.
    try {
        return QueryPairsWithin("realtime_step", time, limit);
    } catch (const ERuleTimeout& timeout) {
        std::fprintf(stderr, "rules: step at %d ms skipped: %s\n", time_ms, timeout.what());
        // The caller cannot tell a skipped step from one whose goal failed: both come back without
        // a value.
        return std::nullopt;
    }
}

std::optional<ee::TParameters> TPrologBridge::Start(const TStart& start,
                                                const TPrologSources& built_in,
                                                std::int32_t& step_ms) {
    // Comes before the batch, which can only be opened on a running engine.
    StartEngine();
    TBatch batch(*this);
    LoadRuleSources(start.rule_sources, built_in);
    const TRecordingFacts recording = AssertRecordingFacts(start.sources, step_ms);
    // In real time the document and the given facts are not asserted; events arrive later through
    // ImportEvents.
    if (start.mode == TMode::HalfRealtime) {
        if (start.document)
            AssertDocument(*start.document, recording.step_ms);
        else
            AssertFacts(start.document_facts);
    }
    // The mode has to be known before init runs, as do the rules and facts loaded above.
    AssertModeFact(start.mode);
    CallInit();
    return SetupEvents();
}

// ---- rule controls ----

std::vector<TPrologBridge::TFloatControl> TPrologBridge::ReadRuleConfiguration(int kind) {
    const char* key = ControlKey(kind);
    std::vector<TFloatControl> controls;
    if (!IsRunning())
        return controls;
    TBatch batch(*this);
    // Names are collected before any value is asked for, so the enumerating query is finished when
    // the next ones open. A control starts at 0 and keeps that if the rules give no value.
    for (std::string& name : QueryAll(kind == 0 ? "camera" : "person"))
        controls.push_back(TFloatControl{std::move(name), 0.0f});
    for (TFloatControl& control : controls) {
        TFrame frame;
        term_t arguments = PL_new_term_refs(3);
        PutAtom(arguments, key);
        PutControlName(arguments + 1, kind, control.name);
        TQuery query(UserPredicate("rule_configuration", 3), arguments);
        if (Solve(query))
            control.value = static_cast<float>(ReadReal(TermText(arguments + 2)));
    }
    return controls;
}

void TPrologBridge::WriteRuleConfiguration(int kind, const std::string& name, float value) {
    const char* key = ControlKey(kind);
    // Without an engine the value is dropped, not kept for a later start.
    if (!IsRunning())
        return;
    TBatch batch(*this);
    functor_t user_fact = Functor("rule_configuration_user", 3);
    term_t key_term = PL_new_term_ref();
    term_t name_term = PL_new_term_ref();
    // Key and name are made in the batch's frame, outside the two inner ones, because both goals
    // below use them.
    PutAtom(key_term, key);
    PutControlName(name_term, kind, name);
    {
        TFrame frame;
        term_t fact = PL_new_term_ref();
        term_t goal = PL_new_term_ref();
        // The fresh variable in third place matches any value, so every earlier override of this
        // key and name is removed and one fact remains after the assert.
        Check(PL_cons_functor(fact, user_fact, key_term, name_term, PL_new_term_ref()));
        Check(PL_cons_functor(goal, Functor("retractall", 1), fact));
        RunGoal(goal);
    }
    {
        TFrame frame;
        term_t number = PL_new_term_ref();
        term_t fact = PL_new_term_ref();
        term_t goal = PL_new_term_ref();
        // For kind 0, name "3" and value 0.1f the new fact is rule_configuration_user(c_const, 3,
        // 0.1).
        Check(PL_put_float(number, SixDecimals(value)));
        Check(PL_cons_functor(fact, user_fact, key_term, name_term, number));
        Check(PL_cons_functor(goal, Functor("assert", 1), fact));
        RunGoal(goal);
    }
}
