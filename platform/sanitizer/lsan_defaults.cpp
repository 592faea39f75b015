// Compiled into every program that links the engine when sanitizing (an object of a static
// library that nothing references would be left out). Leak reports to ignore: the Prolog
// engine keeps a few blocks of its own after cleanup, which no caller can free, and so does
// the D-Bus library that Qt's X11 platform opens.

// GCC names the sanitizer in a macro; clang tells it through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define MONTAVO_ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MONTAVO_ADDRESS_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define MONTAVO_THREADS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MONTAVO_THREADS_CHECKED 1
#endif
#endif

#if defined(MONTAVO_ADDRESS_CHECKED)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libswipl.so\n"
           "leak:libdbus-1.so\n";
}
#endif

#if defined(MONTAVO_ADDRESS_CHECKED)
// Programs whose standard error is checked by tests must not gain the suppression summary.
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
#endif

#if defined(MONTAVO_THREADS_CHECKED)
// The decoders of the FFmpeg libraries run threads of their own and hand buffers between them
// through atomics that the race checker cannot see (the libraries are not instrumented): every
// allocation in a decoder thread freed in ours would be reported. Races with a frame of those
// libraries on a stack are theirs to keep. OpenCV does the same with its parallel loops on
// TBB's worker threads (a face search fills its result list there) and its lazily made
// shared objects.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libavcodec.so\n"
           "race:libavutil.so\n"
           "race:libopencv_core.so\n"
           "race:libopencv_imgproc.so\n"
           "race:libopencv_objdetect.so\n"
           "race:libtbb.so\n";
}
#endif
