// Leak reports to ignore under AddressSanitizer: the Prolog engine keeps a few blocks of its
// own after cleanup, which no caller can free.

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libswipl.so\n";
}
#endif
