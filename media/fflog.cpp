/*
 * Gathers the pieces of text FFmpeg logs into whole lines, separately for each thread, and passes
 * a finished line, prefixed with the name of its source, to the chosen output or to standard
 * error. Install makes Route the library's callback. The setters and the table of names change one
 * shared state under its lock, which Route takes as well to find the name and to hold back
 * repeats.
 */
#include "media/fflog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace fflog {

namespace {

struct TState {
    std::mutex lock;
    bool verbose = false;
    std::function<void(const std::string&)> output;
    std::map<const void*, std::string> names;
    std::set<std::pair<std::string, std::string>> shown;  // (name, format) said once
};

thread_local const std::string* about = nullptr;  // the innermost TAbout's name

TState& State()
{
    static TState* state = new TState;  // used by FFmpeg's threads until the process ends
    return *state;
}

// The name of the context or of the nearest parent that has one.
std::string NameOf(TState& state, void* context)
{
    // The climb ends after four contexts, so a long or circular chain of parents cannot hold up
    // the log.
    for (int depth = 0; context && depth < 4; ++depth) {
        const auto found = state.names.find(context);
        if (found != state.names.end())
            return found->second;
        // A context handed to the log begins with a pointer to its AVClass; the class gives the
        // byte offset of the parent pointer, 0 for none.
        const AVClass* av_class = *static_cast<const AVClass**>(context);
        if (!av_class || av_class->parent_log_context_offset == 0)
            break;
        context = *reinterpret_cast<void**>(static_cast<char*>(context) +
                                            av_class->parent_log_context_offset);
    }
    return about ? *about : "FFmpeg";
}

void Route(void* context, int level, const char* format, va_list arguments)
{
    TState& state = State();
    if (level > (state.verbose ? AV_LOG_INFO : AV_LOG_WARNING))
        return;
    // A line may come in pieces; each thread gathers its own.
    thread_local std::string pending;
    char text[1024];
    va_list copy;
    // vsnprintf uses up the list it is given, so it works on a copy.
    va_copy(copy, arguments);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    pending += text;
    if (pending.empty() || pending.back() != '\n')
        return;
    std::string line;
    line.swap(pending);
    std::function<void(const std::string&)> output;
    {
        std::lock_guard guard(state.lock);
        const std::string name = NameOf(state, context);
        // The key is the format, not the finished text: "bad block %d" logged with 5 and then with
        // 9 shows once per name.
        if (!state.verbose && !state.shown.emplace(name, format ? format : "").second)
            return;
        line = name + ": " + line;
        // Copied so that the call below runs without the lock; an output that itself called
        // SetOutput or Name would otherwise deadlock.
        output = state.output;
    }
    if (output)
        output(line);
    else
        std::fputs(line.c_str(), stderr);
}

}  // namespace

void Install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        State();
        av_log_set_level(AV_LOG_INFO);
        av_log_set_callback(Route);
    });
}

void SetVerbose(bool verbose)
{
    TState& state = State();
    std::lock_guard guard(state.lock);
    state.verbose = verbose;
}

void SetOutput(std::function<void(const std::string& line)> output)
{
    TState& state = State();
    std::lock_guard guard(state.lock);
    state.output = std::move(output);
}

void Name(const void* context, const std::string& name)
{
    if (!context)
        return;
    TState& state = State();
    std::lock_guard guard(state.lock);
    state.names[context] = name;
}

void Forget(const void* context)
{
    TState& state = State();
    std::lock_guard guard(state.lock);
    state.names.erase(context);
}

// Keeps the outer name for the destructor, so nested objects must end in reverse order, on the
// thread that made them.
TAbout::TAbout(const std::string& name) : previous_(about), name_(name) { about = &name_; }

TAbout::~TAbout() { about = previous_; }

}  // namespace fflog
