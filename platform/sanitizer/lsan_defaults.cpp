// Compiled into every program that links the engine when sanitizing (an object of a static
// library that nothing references would be left out). Leak reports to ignore: the Prolog
// engine keeps a few blocks of its own after cleanup, which no caller can free.

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libswipl.so\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// Programs whose standard error is checked by tests must not gain the suppression summary.
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
#endif

#if defined(__SANITIZE_THREAD__)
// The decoders of the FFmpeg libraries run threads of their own and hand buffers between them
// through atomics that the race checker cannot see (the libraries are not instrumented): every
// allocation in a decoder thread freed in ours would be reported. Races with a frame of those
// libraries on a stack are theirs to keep.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libavcodec.so\n"
           "race:libavutil.so\n";
}
#endif
