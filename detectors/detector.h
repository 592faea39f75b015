#pragma once
// TDetector: the interface of every detector. A detector is itself an event container: what
// it finds in a frame stays in it until MoveEventsTo hands it on.
//
// A detector is touched by one thread at a time: its worker thread while the composite
// detector runs threaded (detectors/detectorthread.h), the editor's thread otherwise.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "events/impexp.h"

class TImg;

class TDetector : public TImpExp {
public:
    TDetector() = default;
    ~TDetector() override = default;

    // Forgets every event type and event; concrete detectors also restart their own state.
    virtual void Reset();
    // Analyses one frame taken at time_ms of the editor's clock. The frame belongs to a
    // source's ring and is only read; it is valid for the call only. The base does nothing.
    virtual void ProcessFrame(std::int32_t time_ms, const TImg& image);
    // Adds a copy of every event, in order, to target by the name of its type (with its time
    // and parameters), then forgets every event type and event here.
    virtual void MoveEventsTo(TImpExp& target);

    // "Empty" unless the concrete detector names itself; SetDetectorParameters of the
    // composite detector matches this name exactly.
    std::string Name = "Empty";
    // The configuration, replaced as a whole by the composite detector.
    TParameters Parameters;

    // A console line of a detector ("Unable to open face cascade: ..."), from any thread.
    // It goes to standard output until SetDiagnosticOutput names another stream; null
    // silences it. Lines are written whole, one writer at a time.
    static void Diagnostic(const std::string& line);
    static void SetDiagnosticOutput(std::ostream* out);
    static void SilenceDiagnostics();

protected:
    // Forgets every event type and event (groups are kept).
    void ClearEvents();
};
