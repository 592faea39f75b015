/*
 * Passes the editor's run calls on to one composite detector and one voice detector, both made
 * anew by Create. A run goes Create, then the parameters, Start, and Step or SkipStep for each
 * time. The voice detector's events are put into the composite's list, so MoveEventsTo has one
 * list to empty into the target. Start, Finish and each step end by delivering the texts posted
 * meanwhile.
 */
#include "editor/complexhookup.h"

#include "detectors/complexdetector.h"
#include "detectors/complexdetectordoz.h"
#include "detectors/detectorkinds.h"
#include "detectors/voicedetector.h"
#include "events/impexp.h"
#include "imaging/fstools.h"
#include "platform/convert.h"
#include "platform/message.h"

#include <algorithm>
#include <utility>

TComplexDetectorHookup::TComplexDetectorHookup(TFactory factory) : Factory(std::move(factory)) {}

TComplexDetectorHookup::~TComplexDetectorHookup()
{
    // The composite goes first, so that texts posted up to its end are still delivered by the next
    // line.
    Composite.reset();
    platform::DeliverPostedMessages();
}

void TComplexDetectorHookup::Create(bool online)
{
    // Destroying the old composite first means two never exist at once, and a factory that throws
    // leaves null, which the other methods check for.
    Composite.reset();
    if (Factory)
        Composite = Factory(online);
    else
        Composite = online ? CreateOnlineDetector() : CreateOfflineDetector();
    if (Composite)
        Composite->SetDropWhenFull(DropWhenFull);
    // The cast gives null for a null composite as well as for another type. A sink set after this
    // point waits for the next Create.
    if (auto* presentation = dynamic_cast<TComplexDetectorDOZ*>(Composite.get()); presentation && SlideSink)
        presentation->SetSlideQueue(SlideSink);
    Voice = std::make_unique<TVoiceDetector>();
}

void TComplexDetectorHookup::SetDetectorParameters(const std::string& name,
                                                   const TParameters& parameters)
{
    // The voice detector picks out its parameters by name, but the composite below is offered them
    // too.
    if (Voice && name == Voice->Name)
        Voice->Parameters = parameters;
    // Nothing keeps parameters for a later composite, so they must be set again after every
    // Create.
    if (!Composite)
        return;
    std::int32_t camera = 0;
    ReadInt(parameters, "Camera", camera);
    Composite->SetDetectorParameters(name, camera, parameters);
}

void TComplexDetectorHookup::Start(TExtendedSources& sources, int queue_length)
{
    if (Composite)
        Composite->Init(sources, queue_length);
    if (Voice)
        Voice->Reset();
    platform::DeliverPostedMessages();
}

void TComplexDetectorHookup::Finish()
{
    if (Composite)
        Composite->Finish();
    platform::DeliverPostedMessages();
}

void TComplexDetectorHookup::Stop()
{
    if (Composite)
        Composite->Stop();
}

void TComplexDetectorHookup::Step(int time_ms, TExtendedSources& sources)
{
    if (Composite)
        Composite->Step(time_ms, sources);
    ListenAndDeliver(time_ms, sources);
}

void TComplexDetectorHookup::SkipStep(int time_ms, TExtendedSources& sources)
{
    if (Composite)
        Composite->SkipStep();
    // The voice detector handles the sound of a skipped step too; only the picture detectors miss
    // it.
    ListenAndDeliver(time_ms, sources);
}

void TComplexDetectorHookup::ListenAndDeliver(int time_ms, TExtendedSources& sources)
{
    if (Voice && Composite) {
        Voice->ProcessSound(time_ms, sources);
        Voice->MoveEventsTo(*Composite);
    }
    platform::DeliverPostedMessages();
}

void TComplexDetectorHookup::SetDropWhenFull(bool drop)
{
    DropWhenFull = drop;
    if (Composite)
        Composite->SetDropWhenFull(drop);
}

std::int64_t TComplexDetectorHookup::DroppedFrames() const
{
    return Composite ? Composite->Dropped() : 0;
}

namespace {
std::int32_t CameraOf(const ee::TEvent& event)
{
    // Stays 0 for an event without a "Camera", which thus sorts as camera 0.
    std::int32_t camera = 0;
    if (const int found = event.Parameters.Find("Camera"); found >= 0)
        platform::TryStrToInt(event.Parameters.Value(std::size_t(found)), camera);
    return camera;
}
}  // namespace

void TComplexDetectorHookup::MoveEventsTo(TImpExp& target)
{
    if (!Composite)
        return;
    // Threaded, a slower camera's event of time t may be gathered a step after a faster
    // camera's event of the same time; ordering equal times by camera keeps the facts of a
    // step in the same order however the threads ran.
    for (const auto& event : Composite->events) {
        auto copy = std::make_unique<ee::TEvent>();
        // A type is an index into its own container's types, so it is carried over by name.
        copy->Type = target.EventTypeFor(Composite->types[std::size_t(event->Type)].Name);
        copy->Time = event->Time;
        copy->Text = event->Text;
        copy->Parameters = event->Parameters;
        const std::int32_t camera = CameraOf(*event);
        // Searches from the back for the last event that may stand before the copy, relying on
        // target being in time order. With cameras 1 and 3 there at time 100, a copy for camera 2
        // passes 3, stops at 1 and goes between them. If none is found, base() is the beginning.
        auto place = std::find_if(target.events.rbegin(), target.events.rend(), [&](const auto& e) {
            return e->Time < copy->Time || (e->Time == copy->Time && CameraOf(*e) <= camera);
        });
        target.events.insert(place.base(), std::move(copy));
    }
    // Events and types are cleared together, since an event left behind would index a type that is
    // gone.
    Composite->events.clear();
    Composite->types.clear();
}

void ConfigureDetectors(TDetectorHookup& hookup, TImpExp& document, const std::string& document_path)
{
    const std::int32_t type = document.BuiltInTypeFor(TImpExp::btDetector);
    const std::string folder = ExtractDir(document_path);
    for (const auto& event : document.events) {
        if (event->Type != type)
            continue;
        std::string name;
        std::int32_t camera = 0;
        if (!ReadText(event->Parameters, "Name", name) ||
            !ReadInt(event->Parameters, "Camera", camera))
            continue;
        if (const int config = event->Parameters.Find("Config"); config >= 0) {
            const std::string value = event->Parameters.Value(std::size_t(config));
            // Either slash counts as a folder part: "a/b.cfg" stays, "b.cfg" gets the folder. The
            // event is changed before the call below, so the detectors receive the completed
            // value.
            if (value.find_first_of("/\\") == std::string::npos)
                event->Parameters.SetValue(std::size_t(config), folder + value);
        }
        hookup.SetDetectorParameters(name, event->Parameters);
    }
}
