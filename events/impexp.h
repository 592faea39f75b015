#pragma once
// TImpExp: one document's worth of event type groups, event types, sources and time-sorted
// events, with the loaders that fill it (event documents, annotation files, the event server)
// and the rule fact text of its events.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "events/events.h"

class TTimedTriples;

// Where the event server is reached (configuration section "Hub").
struct THubSettings {
    std::string Host = "127.0.0.1";
    int Port = 4000;
    int ConnectTimeout_ms = 10000;
    int ReceiveTimeout_ms = 30000;
    int AnswerTimeout_ms = 120000;  // for the whole answer, however it trickles in
    // A long meeting's answer takes a few megabytes; loading one takes about six times its size.
    std::size_t MaxAnswer_bytes = 64u << 20;
};

// Not locked: one thread uses a container at a time. Detector classes derive from it.
class TImpExp {
public:
    // One source of the recording (a video file or a camera).
    struct TSource {
        std::string FileName;  // media file path or camera name, as the document gives it
        int32_t Camera = -1;   // the number by which events, rules and effects name it
        int32_t Offset = 0;    // time at which its frame 0 is due
        int32_t Length = 0;    // frames
        int32_t Width = 0;
        int32_t Height = 0;
        int32_t Loop = 0;      // non-zero: play again from the start at the end
        uint32_t Rate = 1;     // frames per second = Rate / Scale
        uint32_t Scale = 1;
    };
    using TSources = std::vector<TSource>;

    // While a document is read: the document's number of a group or type -> its index here.
    struct TID_Translate {
        int32_t ID = 0;
        int32_t Index = 0;
    };
    using TID_Translates = std::vector<TID_Translate>;

    // A row of the built-in type table; ShortCut and GroupName are empty when the row has none.
    struct TBuiltInTypeRow {
        std::string Name;
        std::string ShortCut;
        std::string GroupName;
        int32_t GroupIndex = -1;
    };
    // Rows of the built-in type table.
    enum TBuiltInType : int32_t {
        btOutput = 0,         // "Output": the rules' step decisions
        btStartSpeaking = 1,  // "Start speaking", F2, group "Speaking", index 0
        btStopSpeaking = 2,   // "Stop speaking", F3, group "Speaking", index 1
        btGraph = 3,          // "Graph"
        btSetup = 4,          // "Setup": configuration read by the editor
        btDetector = 5,       // "Detector": configuration of detectors
    };
    static constexpr int32_t BuiltInTypeCount = 6;

    explicit TImpExp(const THubSettings& hub = {});
    virtual ~TImpExp();
    TImpExp(const TImpExp&) = delete;
    TImpExp& operator=(const TImpExp&) = delete;

    ee::TEventTypeGroups groups;
    bool TimeInFrames = false;  // false: event times are milliseconds; true: frames
    std::string DocumentName;   // last folder name of the loaded document's path
    // The first error of the event server while the last "*HUB*" document was read: what
    // was loaded is then not the whole document. Empty when it was read completely.
    std::string HubError;
    // Throws TError "the event server was not read completely (HubError)" when it was not.
    void CheckComplete() const;
    TSources sources;           // in document order
    ee::TEventTypes types;      // only appended; an event's Type indexes this list
    ee::TEvents events;         // sorted by Time; equal times keep insertion order

    // Removes all sources, event types and events; groups are kept.
    void Clear();

    // Index of the first type whose name equals name without regard to letter case; -1 none.
    int32_t FindEventType(std::string_view name) const;
    // FindEventType, appending a type of that name with all defaults when missing.
    int32_t EventTypeFor(std::string_view name);
    // Index of the first group named exactly name (case-sensitive); -1 none.
    int32_t FindGroup(std::string_view name) const;
    // FindGroup, appending {name, "State", enabled} when missing.
    int32_t GroupFor(std::string_view name);
    // Appends a copy; returns its index.
    int32_t AddGroup(const ee::TEventTypeGroup& group);

    // Takes ownership and inserts after every event of the same or an earlier time (binary
    // search: appending in time order costs no more than a push_back). Returns the event,
    // still owned by the container. The event's Type must index types.
    ee::TEvent* InsertEvent(std::unique_ptr<ee::TEvent> event);
    // Inserts {EventTypeFor(typeName), time, no text, a copy of parameters}.
    ee::TEvent* AddEvent(int32_t time, std::string_view typeName, const ee::TParameters& parameters);
    // AddEvent on target for every event of source, in order, by the name of its type in
    // source; source is unchanged.
    static void AppendEvents(TImpExp& target, const TImpExp& source);

    // FindEventType of the row's name.
    int32_t FindBuiltInType(int32_t row) const;
    // The row's type, appended (with its shortcut and its group, made when missing) when absent.
    int32_t BuiltInTypeFor(int32_t row);
    static TBuiltInTypeRow BuiltInTypeRow(int32_t row);

    // Offset of the first source of that camera; 0 when none.
    int32_t SourceOffset(int32_t camera) const;
    // Converts between frames and milliseconds with the first source of that camera, rounded
    // to nearest (halves away from zero). Unchanged when no source has that camera, when
    // fromFrames == toFrames, or when the divisor (Rate or Scale) is 0.
    int32_t ConvertTime(int32_t camera, int32_t time, bool fromFrames, bool toFrames) const;

    // Adds the document at path to what the container holds (it does not clear). A path that
    // begins with "*HUB*" is read from the event server; a file whose root element is "Trans"
    // or "annotation" is imported as an annotation file, ignoring the three options.
    // eventsOnly: sources and TimeInFrames are left alone. addSourceOffset: an event with a
    // "Camera" parameter gets that camera's source Offset added. camera >= 0: replaces the
    // value of every event's "Camera" parameter.
    // Throws TError "Could not open file!", "Empty document!" or "Document of the wrong type!";
    // conversion errors of annotation files pass as EConvertError. What was added before a
    // failure stays.
    void Load(const std::string& path, bool eventsOnly, bool addSourceOffset, int32_t camera);

    // The rule fact of an event of this container (FactText in events/facts.h).
    std::string EventFact(const ee::TEvent& event) const;

protected:
    THubSettings HubSettings;

    // The "*HUB*" branch of Load (events/impexphub.cpp). DocumentName is set already.
    void LoadFromHub(const std::string& path, bool eventsOnly, bool addSourceOffset, int32_t camera);
    // Its second half: the container built from the triples of an answer, every list bound by
    // the number of triples (whatever counts they state).
    void LoadTriples(const TTimedTriples& triples, bool eventsOnly, bool addSourceOffset,
                     int32_t camera);

    // The index for a document's group number: the first table entry with that ID, else a new
    // group "Group " + id ("State", enabled) entered in the table.
    int32_t TranslateGroup(TID_Translates& groupTable, int32_t id);
    // The index for a document's type number; -1 when the table has none.
    static int32_t TranslateType(const TID_Translates& typeTable, int32_t id);
    // The last steps of reading an event, shared by the document readers: forced camera,
    // time unit conversion, source offset, insertion. Returns false (and drops the event) when
    // its "Camera" parameter is needed as a number and is not one.
    bool PlaceEvent(std::unique_ptr<ee::TEvent> event, bool documentFrames, bool addSourceOffset,
                    int32_t camera);

private:
    static constexpr std::size_t kNotLoading = static_cast<std::size_t>(-1);
    // While Load runs: the number of events held before it (events are appended meanwhile).
    std::size_t LoadStart = kNotLoading;
    void SortLoadedEvents();
    void LoadOne(const std::string& path, bool eventsOnly, bool addSourceOffset, int32_t camera);
    void LoadDocument(const std::string& path, bool eventsOnly, bool addSourceOffset, int32_t camera);
};
