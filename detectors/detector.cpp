/*
 * Supplies the event handover and the console output that detectors share. The output stream is
 * one pointer for the whole program, read and changed only under the mutex.
 */
#include "detectors/detector.h"

#include <iostream>
#include <mutex>

namespace {
std::mutex diagnostic_lock;
// Not owned: a stream set here must outlive its use by any detector thread.
std::ostream* diagnostic_out = &std::cout;
}  // namespace

void TDetector::Reset()
{
    ClearEvents();
}

void TDetector::ProcessFrame(std::int32_t, const TImg&) {}

void TDetector::MoveEventsTo(TImpExp& target)
{
    AppendEvents(target, *this);
    ClearEvents();
}

void TDetector::ClearEvents()
{
    events.clear();
    types.clear();
}

void TDetector::Diagnostic(const std::string& line)
{
    std::lock_guard<std::mutex> lock(diagnostic_lock);
    if (diagnostic_out)
        *diagnostic_out << line << std::endl;
}

void TDetector::SetDiagnosticOutput(std::ostream* out)
{
    std::lock_guard<std::mutex> lock(diagnostic_lock);
    diagnostic_out = out ? out : &std::cout;
}

void TDetector::SilenceDiagnostics()
{
    std::lock_guard<std::mutex> lock(diagnostic_lock);
    diagnostic_out = nullptr;
}
