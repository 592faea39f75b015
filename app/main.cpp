// montavo: the desktop program. The window library does the work; this file only checks that
// there is a display, makes the application object and the main window and runs the loop.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <strings.h>
#include <unistd.h>

#include <QTimer>

#include "app/application.h"
#include "app/configuration.h"
#include "app/unitmaindemo.h"

namespace {

const char kHelp[] =
    "Usage: montavo [-config FILE] [-input DOC [-render OUT] | DOC] [Qt options]\n"
    "\n"
    "The desktop program of Montavo: opens an event document with its cameras and recordings,\n"
    "lets the rules edit it live or ahead of time, shows the output with its slides, plays the\n"
    "sound, and lists every decision.\n"
    "\n"
    "Options:\n"
    "  -config FILE  the configuration file (default: montavo.ini beside the program, or\n"
    "                $XDG_CONFIG_HOME/montavo/montavo.ini for an installed program)\n"
    "  -input DOC    open DOC, start editing at once (paced by the clock, \"Sync\", unless the\n"
    "                configuration chooses a pacing) and close when editing stops\n"
    "  -render OUT   with -input: render the edit to OUT as montavo-cli render does, and close\n"
    "  DOC           open DOC as \"Open from XML\" does (how a file manager opens it)\n"
    "  -h, --help    show this help\n"
    "  --version     print the version\n"
    "\n"
    "Options are recognised without regard to case; the first occurrence wins. Run logs go to\n"
    "Logs beside the program ($XDG_STATE_HOME/montavo/Logs for an installed program).\n"
    "montavo needs a display; montavo-cli edits and renders without one.\n"
    "\n"
    "Example:\n"
    "  montavo -input examples/sample/lecture.xml\n";

// Kept as an array because OnAbortDuringStart takes its length with sizeof.
const char kNoDisplay[] =
    "montavo: no display to open its windows on; montavo needs a display (X11 or Wayland). "
    "montavo-cli edits and renders without one.\n";

// Whether Qt will find a display: its platform (the "-platform" option, else
// QT_QPA_PLATFORM) lists one that needs none, or the display it needs is named.
bool DisplayNamed(int argc, char** argv)
{
    std::string platforms;
    if (const char* env = std::getenv("QT_QPA_PLATFORM"))
        platforms = env;
    // No break here: the last "-platform" wins, and it replaces the environment's value. The bound
    // leaves out an option with no value after it.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0)
            platforms = argv[i + 1];
    // A variable that is set but empty counts as not set.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (platforms.empty())
        return set("DISPLAY") || set("WAYLAND_DISPLAY");
    // Walks a list such as "wayland;xcb" and accepts it as soon as one entry can work. With only
    // WAYLAND_DISPLAY set, the first entry is enough; with only DISPLAY set, the second is.
    size_t start = 0;
    while (start <= platforms.size()) {
        size_t end = platforms.find(';', start);
        if (end == std::string::npos)
            end = platforms.size();
        const std::string platform = platforms.substr(start, end - start);
        // Compares the beginning only, so names with a suffix, such as "wayland-egl", are covered
        // too.
        if (platform.rfind("xcb", 0) == 0) {
            if (set("DISPLAY"))
                return true;
        } else if (platform.rfind("wayland", 0) == 0) {
            if (set("WAYLAND_DISPLAY"))
                return true;
        } else if (!platform.empty()) {
            return true;
        }
        // For the last entry end is the list's length, so start passes it and the loop ends.
        start = end + 1;
    }
    return false;
}

// Qt aborts when the display named cannot be opened; say what that means instead.
void OnAbortDuringStart(int)
{
    // A signal handler may call only async-signal-safe functions; write and _exit are, the stdio
    // functions are not. The length leaves out the closing zero byte.
    const ssize_t ignored = ::write(STDERR_FILENO, kNoDisplay, sizeof kNoDisplay - 1);
    (void)ignored;
    ::_exit(1);
}

// A document given without an option: the first parameter that is neither an option nor an
// option's value. None when "-input" names one.
std::string DocumentParameter(const std::vector<std::string>& parameters)
{
    if (FindOption(parameters, "-input"))
        return {};
    for (size_t i = 0; i < parameters.size(); ++i) {
        const char* parameter = parameters[i].c_str();
        if (strcasecmp(parameter, "-config") == 0 || strcasecmp(parameter, "-input") == 0)
            ++i;
        else if (*parameter != 0 && *parameter != '-')
            return parameters[i];
    }
    return {};
}

std::string ProgramPath(const char* argv0)
{
    std::error_code error;
    // The link names the running executable even when it was started through PATH or a symbolic
    // link. If it can't be read, argv[0] is taken relative to the current folder.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::absolute(argv0, error).string() : exe.string();
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return std::fputs(kHelp, stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
        if (std::strcmp(argv[i], "--version") == 0)
            return std::printf("montavo %s\n", MONTAVO_VERSION) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    }
    if (!DisplayNamed(argc, argv)) {
        std::fputs(kNoDisplay, stderr);
        return 1;
    }
    struct sigaction guard {}, previous {};
    guard.sa_handler = OnAbortDuringStart;
    sigemptyset(&guard.sa_mask);
    sigaction(SIGABRT, &guard, &previous);
    TApplication application(argc, argv);
    sigaction(SIGABRT, &previous, nullptr);

    try {
        // Qt has taken its own options out of argv.
        TFormMainDemo::TStartup startup;
        startup.Parameters.assign(argv + 1, argv + argc);
        startup.ProgramPath = ProgramPath(argv[0]);
        if (!FindOption(startup.Parameters, "-input").value_or("").empty())
            SetBatchRun();
        TFormMainDemo window(startup);
        window.show();
        // After the window's own start-up, which show() has queued.
        if (const std::string document = DocumentParameter(startup.Parameters); !document.empty())
            QTimer::singleShot(0, &window, [&window, document] { Guarded([&] { window.OpenFromXml(document); }); });
        return application.exec();
    } catch (...) {
        ShowException(std::current_exception());
        return 1;
    }
}
