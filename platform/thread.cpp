/*
 * Runs a derived class's Execute on a std::thread and stops it cooperatively through an atomic
 * flag.
 */
#include "platform/thread.h"

namespace platform {

TThread::~TThread()
{
    if (Thread.joinable()) {
        TerminateRequested = true;
        Thread.join();
    }
}

void TThread::Start()
{
    if (!Thread.joinable())
        Thread = std::thread([this] { Execute(); });
}

void TThread::Terminate()
{
    TerminateRequested = true;
}

void TThread::WaitFor()
{
    // A thread cannot join itself, so a call from within Execute returns at once.
    if (Thread.joinable() && Thread.get_id() != std::this_thread::get_id())
        Thread.join();
}

}  // namespace platform
