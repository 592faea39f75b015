// montavo-cli compose DOC --at MS: one output picture of a document's sources for any output
// description, composed by the editor core as a step of the editing loop would compose it.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/editing_options.h"
#include "editor/editor.h"
#include "events/client.h"
#include "imaging/img.h"
#include "media/bmpfile.h"

namespace {

// Composes one picture from a document's sources and writes it to a file. RunCompose checks the
// options before it opens the document, so a bad command line ends in UsageError without that
// work. It then sends diagnostics to standard error, opens the document in an editor, settles the
// frame size, composes at the given time and writes a bitmap or pixmap, as the file name's ending
// says. Failures to open, compose or write are reported on standard error and give the failure
// status.
struct TFileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Only the letters A to Z of text are lowered, so suffix must be given in lower case: "OUT.BMP"
// ends with ".bmp", but nothing would match ".BMP".
bool EndsWithNoCase(const std::string& text, const std::string& suffix)
{
    // Keeps the unsigned subtraction below from wrapping around.
    if (suffix.size() > text.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

// --hub HOST[:PORT] over the defaults and --config.
THubSettings HubOption(const cli::Args& args)
{
    THubSettings hub = cli::ConfigHubSettings(args);
    if (!args.Has("hub"))
        return hub;
    const std::string text = args.Get("hub");
    const size_t colon = text.rfind(':');
    // Without a colon this takes the whole text, and the port stays as configured: "studio"
    // changes only the host, "studio:4100" both.
    hub.Host = text.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = text.substr(colon + 1);
        char* end = nullptr;
        const long number = std::strtol(port.c_str(), &end, 10);
        // An empty port needs its own test, because strtol then stops at the terminator as it does
        // after a good number. A number too large for long comes back as the largest long and
        // fails the range test.
        if (port.empty() || *end != '\0' || number < 1 || number > 65535)
            throw cli::UsageError("--hub needs HOST[:PORT] with a port from 1 to 65535, not '" +
                                  text + "'");
        hub.Port = int(number);
    }
    // Reached by ":4000", where the port is good but nothing stands before the colon.
    if (hub.Host.empty())
        throw cli::UsageError("--hub needs a host, not '" + text + "'");
    return hub;
}

// "WxH" with both sides from 1 to 16384.
bool ParseSize(const std::string& text, int& width, int& height)
{
    const size_t x = text.find_first_of("xX");
    // Refuses a missing side, as in "x720" or "1280x".
    if (x == std::string::npos || x == 0 || x + 1 >= text.size())
        return false;
    const std::string w = text.substr(0, x), h = text.substr(x + 1);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure.
    errno = 0;
    const long wide = std::strtol(w.c_str(), &end, 10);
    // The digit test refuses the signs and leading blanks that strtol accepts, as in "+1280x720".
    if (*end != '\0' || errno != 0 || w.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long high = std::strtol(h.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || h.find_first_not_of("0123456789") != std::string::npos)
        return false;
    if (wide < 1 || high < 1 || wide > 16384 || high > 16384)
        return false;
    // Written only once both sides are good, so a refused text leaves the caller's values alone.
    width = int(wide);
    height = int(high);
    return true;
}

// Gives -1 for low, 0 for standard, 1 for high and 2 for best; without the option the result is 0.
int QualityOption(const cli::Args& args)
{
    const std::string text = args.Get("quality", "standard");
    const char* const names[] = {"low", "standard", "high", "best"};
    // Equal lengths turn the suffix test into a comparison of the whole word regardless of case:
    // "HIGH" is taken, "xhigh" is not.
    for (int i = 0; i < 4; ++i)
        if (text.size() == std::string(names[i]).size() && EndsWithNoCase(text, names[i]))
            return i - 1;
    throw cli::UsageError("--quality needs low, standard, high or best, not '" + text + "'");
}

// The pairs of --set, in the order given. The name is what comes before the first "=".
TParameters OutputOption(const cli::Args& args)
{
    TParameters output;
    for (const std::string& pair : args.GetAll("set")) {
        const size_t equals = pair.find('=');
        // A name is required but a value is not: "A=" gives an empty value, and "A=b=c" gives A
        // the value "b=c".
        if (equals == std::string::npos || equals == 0)
            throw cli::UsageError("--set needs NAME=VALUE, not '" + pair + "'");
        output.push_back({pair.substr(0, equals), pair.substr(equals + 1)});
    }
    return output;
}

// Binary PPM (P6): the colour bytes of every pixel, the transparency byte dropped.
bool WritePixmapFile(const std::string& path, const TImg& picture)
{
    // The owner closes the file on the early return below, when a row cannot be written.
    std::unique_ptr<FILE, TFileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    std::fprintf(file.get(), "P6\n%d %d\n255\n", picture.Width, picture.Height);
    // P6 rows are packed at three bytes a pixel with no padding, so each is built here before it
    // is written.
    std::vector<uint8_t> row(size_t(picture.Width) * 3);
    for (int y = 0; y < picture.Height; ++y) {
        const uint8_t* pixel = picture.Data + ptrdiff_t(y) * picture.Stride;
        for (int x = 0; x < picture.Width; ++x, pixel += 4) {
            // The picture holds blue, green, red; the pixmap wants red first.
            row[size_t(x) * 3] = pixel[2];
            row[size_t(x) * 3 + 1] = pixel[1];
            row[size_t(x) * 3 + 2] = pixel[0];
        }
        if (std::fwrite(row.data(), 1, row.size(), file.get()) != row.size())
            return false;
    }
    // Closing writes out what is still buffered, so a full disk may show only here. release keeps
    // the owner from closing the file a second time.
    return std::fclose(file.release()) == 0;
}

int RunCompose(const cli::Args& args)
{
    const std::string& path = args.positional.at(0);
    if (!args.Has("at"))
        throw cli::UsageError("--at MS is required");
    const long at_ms = args.GetInt("at", 0);
    // The upper bound is the largest 32-bit signed value, about 24.8 days, so the cast to int32_t
    // for ComposeAt loses nothing.
    if (at_ms < 0 || at_ms > 0x7fffffffL)
        throw cli::UsageError("--at needs a time of 0 ms or more, not '" + args.Get("at") + "'");
    const std::string out = args.Get("output");
    if (out.empty())
        throw cli::UsageError("-o OUT.bmp or -o OUT.ppm is required");
    const bool pixmap = EndsWithNoCase(out, ".ppm");
    // Settled before any composing, as the ending alone chooses the format.
    if (!pixmap && !EndsWithNoCase(out, ".bmp"))
        throw cli::UsageError("-o needs a file name ending in .bmp or .ppm, not '" + out + "'");
    int width = 0, height = 0;
    const bool sized = args.Has("size");
    if (sized && !ParseSize(args.Get("size"), width, height))
        throw cli::UsageError("--size needs WxH (1 to 16384 each), not '" + args.Get("size") + "'");
    const int quality = QualityOption(args);
    const TParameters output = OutputOption(args);
    const THubSettings hub = HubOption(args);

    // Diagnostics of the sources and the event server stay off standard output.
    TExtendedSources::SetDiagnosticOutput(&std::cerr);
    const Client::TDiagnosticHandler previous =
        Client::SetDiagnosticHandler([](const std::string& line) { std::fputs(line.c_str(), stderr); });
    // Puts the diagnostics back on every way out of the function. It is declared before the editor
    // and so destroyed after it, which keeps messages from the editor's destruction on standard
    // error too.
    struct TRestore {
        Client::TDiagnosticHandler handler;
        ~TRestore()
        {
            Client::SetDiagnosticHandler(std::move(handler));
            TExtendedSources::SetDiagnosticOutput(nullptr);
        }
    } restore{previous};

    TEditor editor(hub);
    std::unique_ptr<TImg> picture;
    try {
        editor.OpenDocument(path, args.Get("folder"));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "montavo-cli compose: %s: %s\n", path.c_str(), error.what());
        return cli::kExitFailure;
    }
    try {
        // Without --size the editor fills in width and height from the sources; with it they
        // already hold the parsed size and the sources are not asked.
        if (!sized && !editor.FrameSize(width, height)) {
            std::fprintf(stderr, "montavo-cli compose: %s: no source with video; give --size WxH\n", path.c_str());
            return cli::kExitFailure;
        }
        // Has to come before ComposeAt, which is not given the quality itself.
        editor.SetQuality(quality);
        // The written picture has the output size: the crop aspect ratio narrows or widens it.
        picture = editor.ComposeAt(int32_t(at_ms), output, width, height, TExtendedSources::ReductionNone, !sized);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "montavo-cli compose: %s at %ld ms: %s\n", path.c_str(), at_ms,
                     error.what());
        return cli::kExitFailure;
    }
    // The size is taken from the picture, since its width can differ from the frame width asked
    // for.
    const bool written = pixmap ? WritePixmapFile(out, *picture)
                                : WriteBitmapFile(out, picture->Data, picture->Width, picture->Height);
    if (!written) {
        std::fprintf(stderr, "montavo-cli compose: cannot write %s\n", out.c_str());
        return cli::kExitFailure;
    }
    return cli::kExitOk;
}

cli::CommandSpec ComposeCommand()
{
    cli::CommandSpec command;
    command.name = "compose";
    command.summary = "write the output picture of any output description at one time";
    command.usage = "[options] DOC --at MS -o OUT.bmp";
    command.description =
        "Opens the event document DOC and its sources as the editor does, moves every source to "
        "the time MS, builds the effect chains from the --set pairs in the order given (none: "
        "the empty description, the basic effect's default camera) and writes the one picture "
        "they compose, as a 32-bit bitmap (.bmp) or a binary pixmap (.ppm). The picture has the "
        "frame size of the editing loop: the largest source picture, its width set by the "
        "document's input aspect ratio and the written width by its crop aspect ratio; --size "
        "gives the size outright. Missing media files are replaced by cameras, reported on "
        "standard error (\"File not opened: \"). Nothing is written to standard output.";
    command.example = "montavo-cli compose lecture.xml --at 60000 --set Camera=1 --set EffectL2=PIPL2 "
                   "--set PIPL2Camera=2 --set PIPL2CenterX=0.8 --set PIPL2CenterY=0.8 "
                   "--set PIPL2Ratio=0.25 -o pip.bmp";
    // RunCompose itself enforces that --at and --output are given.
    command.options.push_back({"at", 0, "MS", "time of the picture in milliseconds (required)", ""});
    // OutputOption collects every occurrence in command-line order, and that order builds the
    // effect chains.
    command.options.push_back({"set", 0, "NAME=VALUE",
                            "one pair of the output description; repeat in chain order",
                            "none", true});
    command.options.push_back({"output", 'o', "OUT", "picture file to write, .bmp or .ppm (required)", ""});
    command.options.push_back({"size", 0, "WxH", "frame size instead of the sources' own",
                            "largest source size"});
    command.options.push_back({"quality", 0, "LEVEL", "resampling quality: low, standard, high, best",
                            "standard"});
    command.options.push_back({"folder", 0, "DIR", "second folder in which media files are looked for",
                            "none"});
    command.options.push_back({"hub", 0, "HOST[:PORT]", "event server for \"*HUB*\" documents "
                                                 "(over --config)",
                            "127.0.0.1:4000"});
    // HubOption starts from these settings, and --hub then replaces the host and, when one is
    // given, the port.
    cli::AddConfigOption(command);
    command.min_positional = 1;
    command.max_positional = 1;
    command.run = RunCompose;
    return command;
}

}  // namespace

MONTAVO_COMMAND(ComposeCommand());
