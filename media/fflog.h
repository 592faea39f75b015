#pragma once
// FFmpeg's own log (banners, statistics, decoder and muxer warnings) through our diagnostics:
// by default only warnings and errors, each kind once per source, prefixed with the name of
// the file it is about; verbose shows every line up to FFmpeg's information level.

#include <functional>
#include <string>

namespace fflog {

// Routes FFmpeg's log from now on (once per process; later calls do nothing).
void Install();

// Every line, or warnings and errors once per source and kind (the default).
void SetVerbose(bool verbose);

// Where the lines go (each with its "\n"); empty: standard error.
void SetOutput(std::function<void(const std::string& line)> output);

// Lines logged by context (an AVFormatContext or AVCodecContext, or a context whose parent
// is one) are prefixed with name until Forget(context).
void Name(const void* context, const std::string& name);
void Forget(const void* context);

// While it lives, lines this thread logs by a context that has no name are prefixed with
// name: for what FFmpeg says while a file is opened, before its context is known, or while
// one is closed, after its contexts were forgotten.
class TAbout {
public:
    explicit TAbout(const std::string& name);
    ~TAbout();
    TAbout(const TAbout&) = delete;
    TAbout& operator=(const TAbout&) = delete;

private:
    const std::string* previous_;
    std::string name_;
};

}  // namespace fflog
