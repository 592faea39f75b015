/*
 * Holds groups, event types, sources and events, and loads them from event documents, annotation
 * files or the hub. Events refer to types, and types to groups, by index, so entries are appended
 * and a document's own IDs are translated into indices through tables. Outside a load InsertEvent
 * keeps the events ordered by time; during a load LoadStart marks where the new ones begin,
 * InsertEvent only appends, and SortLoadedEvents restores the order at the end. Load wraps that
 * around LoadOne, which picks the hub or LoadDocument; the latter collects everything first and
 * changes the container only when the document has been read through.
 */
#include "events/impexp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>

#include "events/annotations.h"
#include "events/xmltree.h"
#include "platform/convert.h"
#include "platform/exception.h"
#include "platform/shortcut.h"
#include "platform/textcase.h"

namespace {

// Rows are addressed by position, so their order is part of the interface. The columns are name,
// shortcut, group name and place in the group; an empty shortcut or group name means none, and so
// does a place of -1.
const std::array<TImpExp::TBuiltInTypeRow, TImpExp::BuiltInTypeCount> kBuiltInTypes{{
    {"Output", "", "", -1},
    {"Start speaking", "F2", "Speaking", 0},
    {"Stop speaking", "F3", "Speaking", 1},
    {"Graph", "", "", -1},
    {"Setup", "", "", -1},
    {"Detector", "", "", -1},
}};

// Adding in 64 bits avoids signed overflow, which is undefined for int32_t. 2147483000 + 1000
// gives 2147483647.
int32_t SaturatedAdd(int32_t a, int32_t b)
{
    const int64_t sum = int64_t(a) + int64_t(b);
    return static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The last folder name of the path's folder, with either separator.
std::string LastFolderName(std::string_view path)
{
    // "C:\data\meeting1\events.xml" is cut to "C:\data\meeting1" and then to "meeting1".
    // "meeting1/events.xml" has no second separator and gives the same; a bare file name gives an
    // empty string.
    const size_t last = path.find_last_of("/\\");
    if (last == std::string_view::npos) return {};
    const std::string_view folder = path.substr(0, last);
    const size_t before = folder.find_last_of("/\\");
    return std::string(before == std::string_view::npos ? folder : folder.substr(before + 1));
}

bool ToInt(const std::string& text, int32_t& value) { return platform::TryStrToInt(text, value); }

// An element's "Parameters" child: its attributes, then (with children) every child element
// that has text content, each handed to add(name, value).
template <typename Add>
void ReadParameters(const xmlNode* parameters, bool withChildren, Add&& add)
{
    // A null element stands for a missing "Parameters" child, so callers can pass the result of
    // their lookup straight on.
    if (!parameters) return;
    for (const xmlAttr* attribute = parameters->properties; attribute; attribute = attribute->next)
        add(std::string_view(reinterpret_cast<const char*>(attribute->name)), xmltree::AttributeValue(attribute));
    if (!withChildren) return;
    for (const xmlNode* child = parameters->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;
        const std::string value = xmltree::Content(child);
        if (!value.empty()) add(xmltree::Name(child), value);
    }
}

// For an lvalue TParameters this overload wins over the template, being the non-template match;
// the lambda passed on inside selects the template, so the call does not recurse.
void ReadParameters(const xmlNode* parameters, bool withChildren, ee::TParameters& out)
{
    ReadParameters(parameters, withChildren, [&out](std::string_view name, const std::string& value) {
        out.push_back({std::string(name), value});
    });
}

// A copied node is not linked into any document's tree, so freeing the document would not free it.
struct NodeDeleter {
    void operator()(xmlNode* node) const { xmlFreeNode(node); }
};
using NodeCopy = std::unique_ptr<xmlNode, NodeDeleter>;

}  // namespace

TImpExp::TImpExp(const THubSettings& hub) : HubSettings(hub) {}

TImpExp::~TImpExp() { Clear(); }

// Types and events are emptied together because an event's Type is an index into types and would
// otherwise point at nothing.
void TImpExp::Clear()
{
    sources.clear();
    types.clear();
    events.clear();
}

// Names are compared by AnsiSameText, whereas groups use plain equality, so spellings that it
// holds equal share one type. The first match wins.
int32_t TImpExp::FindEventType(std::string_view name) const
{
    for (size_t i = 0; i < types.size(); ++i)
        if (platform::AnsiSameText(types[i].Name, name)) return static_cast<int32_t>(i);
    return -1;
}

// A type made here has only its name; its other fields keep their defaults. Appending leaves the
// indices stored in existing events valid.
int32_t TImpExp::EventTypeFor(std::string_view name)
{
    const int32_t found = FindEventType(name);
    if (found >= 0) return found;
    ee::TEventType type;
    type.Name = std::string(name);
    types.push_back(std::move(type));
    return static_cast<int32_t>(types.size() - 1);
}

int32_t TImpExp::FindGroup(std::string_view name) const
{
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].Name == name) return static_cast<int32_t>(i);
    return -1;
}

int32_t TImpExp::GroupFor(std::string_view name)
{
    const int32_t found = FindGroup(name);
    if (found >= 0) return found;
    return AddGroup({std::string(name), "State", true});
}

// Does not look for a group of the same name; callers that want one group per name search with
// FindGroup first.
int32_t TImpExp::AddGroup(const ee::TEventTypeGroup& group)
{
    groups.push_back(group);
    return static_cast<int32_t>(groups.size() - 1);
}

// The returned pointer stays valid when the list grows or shifts, because only the owning pointers
// move, not the event itself.
ee::TEvent* TImpExp::InsertEvent(std::unique_ptr<ee::TEvent> event)
{
    // Taken before the event is moved away, since the search below still needs it.
    const int32_t time = event->Time;
    // While a document loads, events are appended and put in order once at the end.
    if (LoadStart != kNotLoading) {
        events.push_back(std::move(event));
        return events.back().get();
    }
    // Sorted input appends: check the end first, then search.
    auto position = events.end();
    // Both ways put a new event after the held ones of equal time. With times 10, 20, 20, 30, a
    // new 20 lands just before 30, and a new 30 goes to the end.
    if (!events.empty() && events.back()->Time > time)
        position = std::upper_bound(events.begin(), events.end(), time,
                                    [](int32_t t, const std::unique_ptr<ee::TEvent>& e) { return t < e->Time; });
    return events.insert(position, std::move(event))->get();
}

ee::TEvent* TImpExp::AddEvent(int32_t time, std::string_view typeName, const ee::TParameters& parameters)
{
    auto event = std::make_unique<ee::TEvent>();
    event->Type = EventTypeFor(typeName);
    event->Time = time;
    event->Parameters = parameters;
    return InsertEvent(std::move(event));
}

void TImpExp::AppendEvents(TImpExp& target, const TImpExp& source)
{
    // An index means something only within its own container, so the type is carried over by name
    // and created in target if missing.
    auto append = [&target](int32_t time, std::string_view typeName, const ee::TEventParameters& parameters) {
        auto event = std::make_unique<ee::TEvent>();
        event->Type = target.EventTypeFor(typeName);
        event->Time = time;
        event->Parameters = parameters;
        target.InsertEvent(std::move(event));
    };
    if (&target == &source) {
        // Adding a container to itself: copy first so the walk sees only the original events.
        std::vector<std::tuple<int32_t, std::string, ee::TEventParameters>> copies;
        // Inserting into the list being walked could also invalidate its iterators. The names are
        // copied as strings because the copies have to stand on their own while target changes.
        for (const auto& event : source.events)
            copies.emplace_back(event->Time, source.types[event->Type].Name, event->Parameters);
        for (const auto& [time, name, parameters] : copies) append(time, name, parameters);
        return;
    }
    for (const auto& event : source.events) append(event->Time, source.types[event->Type].Name, event->Parameters);
}

int32_t TImpExp::FindBuiltInType(int32_t row) const { return FindEventType(BuiltInTypeRow(row).Name); }

// A type that already has the row's name is returned unchanged, even if its key or group differs
// from the table. Only a new type takes the table's values, and only then may its group be
// created: row 1 gives "Start speaking" with the key F2, first in the group "Speaking".
int32_t TImpExp::BuiltInTypeFor(int32_t row)
{
    const TBuiltInTypeRow entry = BuiltInTypeRow(row);
    const int32_t found = FindEventType(entry.Name);
    if (found >= 0) return found;
    ee::TEventType type;
    type.Name = entry.Name;
    type.Key = entry.ShortCut.empty() ? 0 : platform::TextToShortCut(entry.ShortCut);
    type.Group = entry.GroupName.empty() ? -1 : GroupFor(entry.GroupName);
    type.GroupIndex = entry.GroupIndex;
    types.push_back(std::move(type));
    return static_cast<int32_t>(types.size() - 1);
}

TImpExp::TBuiltInTypeRow TImpExp::BuiltInTypeRow(int32_t row)
{
    if (row < 0 || row >= BuiltInTypeCount) throw TError("Unknown built-in event type!");
    return kBuiltInTypes[static_cast<size_t>(row)];
}

// The first source with this camera number decides. An unknown camera gives 0, so adding the
// result changes nothing.
int32_t TImpExp::SourceOffset(int32_t camera) const
{
    for (const TSource& source : sources)
        if (source.Camera == camera) return source.Offset;
    return 0;
}

// Rate divided by Scale is the number of frames per second. At Rate 30000 and Scale 1001, frame 30
// becomes 30 * 1000 * 1001 / 30000 = 1001 ms, and 1001 ms becomes frame 30 again. When no source
// has the camera, or the divisor would be 0, the time comes back unchanged.
int32_t TImpExp::ConvertTime(int32_t camera, int32_t time, bool fromFrames, bool toFrames) const
{
    if (fromFrames == toFrames) return time;
    const TSource* source = nullptr;
    for (const TSource& s : sources)
        if (s.Camera == camera) {
            source = &s;
            break;
        }
    if (!source) return time;
    const long double rate = source->Rate;
    const long double scale = source->Scale;
    long double converted;
    if (fromFrames) {
        if (source->Rate == 0) return time;
        converted = time * 1000.0L * scale / rate;
    } else {
        if (source->Scale == 0) return time;
        converted = time * rate / (scale * 1000.0L);
    }
    const long double rounded = std::round(converted);  // halves away from zero
    // Clamped before the cast, because converting a floating-point value outside the int32_t range
    // is undefined.
    return static_cast<int32_t>(std::clamp<long double>(rounded, std::numeric_limits<int32_t>::min(),
                                                         std::numeric_limits<int32_t>::max()));
}

// An ID the document uses but never defines gets a placeholder: 7 becomes "Group 7". Recording it
// in the table makes later types with ID 7 share that group. If an ID is listed twice, the first
// entry counts.
int32_t TImpExp::TranslateGroup(TID_Translates& groupTable, int32_t id)
{
    for (const TID_Translate& entry : groupTable)
        if (entry.ID == id) return entry.Index;
    const int32_t index = AddGroup({"Group " + std::to_string(id), "State", true});
    groupTable.push_back({id, index});
    return index;
}

// Unlike groups, an unknown type gets no placeholder; the -1 tells the loader to leave the event
// out.
int32_t TImpExp::TranslateType(const TID_Translates& typeTable, int32_t id)
{
    for (const TID_Translate& entry : typeTable)
        if (entry.ID == id) return entry.Index;
    return -1;
}

// Returns false when the event is dropped; it is then destroyed with the pointer that was passed
// in.
bool TImpExp::PlaceEvent(std::unique_ptr<ee::TEvent> event, bool documentFrames, bool addSourceOffset,
                         int32_t camera)
{
    // Replaces an existing "Camera" value but adds none. This has to come first, because the unit
    // conversion and the offset below look up their source by that value. A negative camera leaves
    // the event's own.
    if (camera >= 0)
        if (const int found = event->Parameters.Find("Camera"); found >= 0)
            event->Parameters.SetValue(size_t(found), std::to_string(camera));
    // A "Camera" value that is not a number drops the event where it is needed as one.
    auto cameraOf = [&](int32_t& number) {
        // The result is 1 for a number read, 0 for no number to use and -1 for a value that fails
        // to convert. With 0 the event is kept and its time is left alone.
        try {
            return ReadInt(event->Parameters, "Camera", number) ? 1 : 0;
        } catch (const EConvertError&) {
            return -1;
        }
    };
    int32_t eventCamera = 0;
    // A full document load sets TimeInFrames to the document's unit before it places events, so
    // there the units differ only when events alone are loaded. The conversion uses the sources
    // this container holds.
    if (TimeInFrames != documentFrames) {
        const int read = cameraOf(eventCamera);
        if (read < 0) return false;
        if (read > 0) event->Time = ConvertTime(eventCamera, event->Time, documentFrames, TimeInFrames);
    }
    // Added after the conversion, so the offset is counted in the container's unit. The camera is
    // read again because the step above may have been skipped.
    if (addSourceOffset) {
        const int read = cameraOf(eventCamera);
        if (read < 0) return false;
        if (read > 0) event->Time = SaturatedAdd(event->Time, SourceOffset(eventCamera));
    }
    InsertEvent(std::move(event));
    return true;
}

void TImpExp::SortLoadedEvents()
{
    const auto start = events.begin() + static_cast<std::ptrdiff_t>(LoadStart);
    // Reset only after start has been computed from it. From here on InsertEvent searches for the
    // right place again.
    LoadStart = kNotLoading;
    auto earlier = [](const std::unique_ptr<ee::TEvent>& a, const std::unique_ptr<ee::TEvent>& b) {
        return a->Time < b->Time;
    };
    // Both steps are stable: equal times keep their order, and the events held before the
    // load come before the loaded ones of their time, as single insertions put them.
    if (!std::is_sorted(start, events.end(), earlier))
        std::stable_sort(start, events.end(), earlier);
    // Merging needs both halves in order: the held events are so by InsertEvent, the loaded ones
    // by the sort above. Held 10, 30 and loaded 30, 20 become 10, 20, 30, 30, with the held 30
    // first.
    std::inplace_merge(events.begin(), start, events.end(), earlier);
}

void TImpExp::Load(const std::string& path, bool eventsOnly, bool addSourceOffset, int32_t camera)
{
    // A load started from within another load just appends; the outer call sorts everything once.
    if (LoadStart != kNotLoading) {
        LoadOne(path, eventsOnly, addSourceOffset, camera);
        return;
    }
    // Marks the boundary between the events already held and those about to be appended.
    LoadStart = events.size();
    try {
        LoadOne(path, eventsOnly, addSourceOffset, camera);
    } catch (...) {
        // Events added before the failure remain, so they are put in order and the loading state
        // is ended before the exception goes on.
        SortLoadedEvents();
        throw;
    }
    SortLoadedEvents();
}

void TImpExp::LoadOne(const std::string& path, bool eventsOnly, bool addSourceOffset, int32_t camera)
{
    static constexpr std::string_view kHub = "*HUB*";
    // A path shorter than the prefix simply compares unequal, so no length check is needed.
    const bool fromHub = path.compare(0, kHub.size(), kHub) == 0;
    // The prefix is not part of the folder name: "*HUB*meeting1\events.xml" is "meeting1".
    DocumentName = LastFolderName(fromHub ? std::string_view(path).substr(kHub.size()) : std::string_view(path));
    if (fromHub) {
        LoadFromHub(path.substr(kHub.size()), eventsOnly, addSourceOffset, camera);
        return;
    }
    LoadDocument(path, eventsOnly, addSourceOffset, camera);
}

// With eventsOnly the document's sources and time unit are ignored, but its groups and types are
// still merged in, since the events need their types.
void TImpExp::LoadDocument(const std::string& path, bool eventsOnly, bool addSourceOffset, int32_t camera)
{
    using namespace xmltree;
    // Read as a stream so that memory does not grow with the document: the small sections
    // are kept as copies, each event is read from its own subtree and its nodes freed. Nothing
    // is added before the whole document has proved well-formed.
    const Silence silence;
    Reader reader(path);
    // The reason follows the fixed message: where the parser stopped and why.
    const auto unreadable = [](const std::string& reason) {
        return TError(reason.empty() ? "Could not open file!" : "Could not open file! (" + reason + ")");
    };
    if (!reader) throw unreadable(reader.Reason());
    // False when the reader fails; nothing is added then.
    auto load = [&](xmlTextReader* const r) -> bool {
        // An empty view stands for a node without a name, so the comparisons need no null check.
        auto localName = [r] {
            const xmlChar* name = xmlTextReaderConstLocalName(r);
            return std::string_view(name ? reinterpret_cast<const char*>(name) : "");
        };
        int status;
        // Passes over comments, processing instructions and the like before the root element. Read
        // returns 1 for a node, 0 at the end and a negative number on an error.
        while ((status = xmlTextReaderRead(r)) == 1 && xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT) {
        }
        if (status != 1) return false;
        const std::string root(localName());
        if (root == "Trans" || root == "annotation") {
            // Annotation files are small: read as a tree for their importers.
            std::string reason;
            // The stream reader has seen no more than the root's start tag, so the file is parsed
            // afresh as a whole. A malformed file throws here, before an importer has added
            // anything.
            const Doc doc = ParseFile(path, &reason);
            if (!doc) throw unreadable(reason);
            const xmlNode* rootNode = xmlDocGetRootElement(doc.get());
            if (!rootNode) throw TError("Empty document!");
            if (IsElement(rootNode, "Trans")) {
                ImportTranscription(*this, rootNode);
            } else if (IsElement(rootNode, "annotation")) {
                ImportAnnotation(*this, rootNode);
            } else {
                throw TError("Document of the wrong type!");
            }
            return true;
        }
        if (root != "AVEvents") {
            // Only a well-formed document is of the wrong type.
            do status = xmlTextReaderNext(r);
            while (status == 1);
            // The loop above runs to the end of the document just to learn whether it is
            // well-formed. If not, returning false lets the caller report the parse error instead
            // of a wrong type.
            if (status < 0) return false;
            throw TError("Document of the wrong type!");
        }

        // The first of each section, as a copy in the reader's document (entities resolve).
        NodeCopy groupsOld, groupsNew, typesOld, typesNew, timeFormat;
        std::vector<NodeCopy> sourceNodes;
        // Events are read before their types may be known (the type table may come at the
        // end): until then an event's Type holds the document's type number.
        std::vector<std::unique_ptr<ee::TEvent>> pending;
        ee::TEventParameters::TBuilder builder;
        // Keeps the first section of a kind and passes over later ones. Expand reads the whole
        // subtree, but those nodes last only until the reader moves on, hence the deep copy. False
        // means that reading or copying failed. The copies may share name strings with the
        // reader's document, so they must be freed before it; as locals of this lambda they are.
        auto keep = [r](NodeCopy& slot) {
            if (slot) return true;
            xmlNode* node = xmlTextReaderExpand(r);
            if (node) slot.reset(xmlDocCopyNode(node, node->doc, 1));
            return slot != nullptr;
        };
        bool fileSeen = false;
        bool inFile = false;
        status = xmlTextReaderRead(r);
        while (status == 1) {
            bool skip = false;
            if (xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT) {
                const int depth = xmlTextReaderDepth(r);
                const std::string_view name = localName();
                bool ok = true;
                // An element is skipped with its whole subtree unless it is the first "File",
                // whose children have to be visited one by one. Expanded elements are skipped too,
                // as their content has already been taken.
                skip = true;
                if (depth == 1) {
                    inFile = false;
                    if (name == "File" && !fileSeen) {
                        fileSeen = inFile = true;
                        skip = false;
                    } else if (name == "Groups") {
                        ok = keep(groupsOld);
                    } else if (name == "EventGroups") {
                        ok = keep(groupsNew);
                    } else if (name == "Events") {
                        ok = keep(typesOld);
                    } else if (name == "EventTypes") {
                        ok = keep(typesNew);
                    }
                } else if (depth == 2 && inFile) {
                    if (name == "Event") {
                        // The subtree is valid only until the next read, so everything wanted from
                        // it is copied into the event at once.
                        const xmlNode* element = xmlTextReaderExpand(r);
                        ok = element != nullptr;
                        if (ok) {
                            int32_t id;
                            int32_t time;
                            const xmlNode* idNode = Child(element, "ID");
                            const xmlNode* timeNode = idNode ? Child(element, "Time") : nullptr;
                            // An event without a whole-number ID and Time is left out without an
                            // error. The chained tests also ensure that id and time are set before
                            // they are used.
                            if (timeNode && ToInt(Content(idNode), id) && ToInt(Content(timeNode), time)) {
                                auto event = std::make_unique<ee::TEvent>();
                                event->Type = id;
                                event->Time = time;
                                if (const xmlNode* textNode = Child(element, "Text")) event->Text = Content(textNode);
                                ReadParameters(Child(element, "Parameters"), true,
                                               [&builder](std::string_view name, const std::string& value) {
                                                   builder.Add(name, value);
                                               });
                                event->Parameters = builder.Take();
                                pending.push_back(std::move(event));
                            }
                        }
                    } else if (name == "TimeFormat") {
                        ok = keep(timeFormat);
                    } else if (name == "Source" && !eventsOnly) {
                        // A fresh empty slot for each source makes keep copy every one of them,
                        // not just the first.
                        sourceNodes.emplace_back();
                        ok = keep(sourceNodes.back());
                    }
                }
                if (!ok) return false;
            }
            status = skip ? xmlTextReaderNext(r) : xmlTextReaderRead(r);
        }
        // Up to here only local variables have been filled. That is why returning false is
        // harmless: the second attempt with the tree parser starts from an unchanged container and
        // adds nothing twice.
        if (status < 0) return false;

        // These map the document's IDs to indices in this container, which may already hold
        // entries. If "Graph" has ID 1 in the document but sits at index 4 here, the pair is {1,
        // 4}.
        TID_Translates groupTable;
        TID_Translates typeTable;
        std::string text;
        int32_t number = 0;

        // Groups, older form: <Name ID=".." Enabled="..">name</Name>.
        for (xmlNode* element : Children(groupsOld.get(), "Name")) {
            int32_t id;
            if (!Attribute(element, "ID", text) || !ToInt(text, id)) continue;
            const std::string name = Content(element);
            int32_t index = FindGroup(name);
            if (index < 0) {
                // Only a new group takes Enabled from the document; one found by name keeps its
                // own state. A missing or unreadable value means disabled.
                const bool enabled = Attribute(element, "Enabled", text) && ToInt(text, number) && number != 0;
                index = AddGroup({name, "State", enabled});
            }
            groupTable.push_back({id, index});
        }
        // Groups, newer form: <Group><ID/><Name/><Enabled/><Meaning/></Group>.
        for (xmlNode* element : Children(groupsNew.get(), "Group")) {
            int32_t id;
            const xmlNode* idNode = Child(element, "ID");
            if (!idNode || !ToInt(Content(idNode), id)) continue;
            const std::string name = Content(Child(element, "Name"));
            int32_t index = FindGroup(name);
            // As with the older form, a group found by name keeps its Enabled and Meaning.
            if (index < 0) {
                const xmlNode* enabledNode = Child(element, "Enabled");
                const bool enabled = enabledNode && ToInt(Content(enabledNode), number) && number != 0;
                const xmlNode* meaningNode = Child(element, "Meaning");
                index = AddGroup({name, meaningNode ? Content(meaningNode) : "State", enabled});
            }
            groupTable.push_back({id, index});
        }

        // The group of a new type: groupText is its group ID, groupIndex its GroupIndex (null:
        // missing). Bad numbers leave the type without a group.
        auto setGroup = [&](ee::TEventType& type, const std::string& groupText, const std::string* groupIndex) {
            int32_t groupId;
            if (!ToInt(groupText, groupId)) {
                type.Group = type.GroupIndex = -1;
                return;
            }
            // May add a placeholder group, which stays in the list even if a bad GroupIndex then
            // takes the type out of it.
            type.Group = TranslateGroup(groupTable, groupId);
            // A missing index keeps the group, while one that is not a number removes it: Group
            // "2" with GroupIndex "x" ends with -1 in both fields.
            if (!groupIndex) return;
            int32_t position;
            if (ToInt(*groupIndex, position)) {
                type.GroupIndex = position;
            } else {
                type.Group = type.GroupIndex = -1;
            }
        };

        // Types, older form: <Name ID=".." Key=".." Group=".." GroupIndex="..">name</Name>.
        for (xmlNode* element : Children(typesOld.get(), "Name")) {
            int32_t id;
            if (!Attribute(element, "ID", text) || !ToInt(text, id)) continue;
            ee::TEventType type;
            type.Name = Content(element);
            const int32_t existing = FindEventType(type.Name);
            // The container's own type keeps its key, group and parameters; the document's ID is
            // merely mapped to it.
            if (existing >= 0) {
                typeTable.push_back({id, existing});
                continue;
            }
            if (Attribute(element, "Key", text)) type.Key = platform::TextToShortCut(text);
            std::string groupText;
            if (Attribute(element, "Group", groupText)) {
                // A missing GroupIndex counts as not an integer here.
                std::string groupIndex;
                if (!Attribute(element, "GroupIndex", groupIndex)) groupIndex = "";
                setGroup(type, groupText, &groupIndex);
            }
            types.push_back(std::move(type));
            typeTable.push_back({id, static_cast<int32_t>(types.size() - 1)});
        }
        // Types, newer form.
        for (xmlNode* element : Children(typesNew.get(), "Type")) {
            int32_t id;
            const xmlNode* idNode = Child(element, "ID");
            if (!idNode || !ToInt(Content(idNode), id)) continue;
            ee::TEventType type;
            type.Name = Content(Child(element, "Name"));
            const int32_t existing = FindEventType(type.Name);
            // The same rule as above: an existing type wins, and its definition in the document is
            // not read any further.
            if (existing >= 0) {
                typeTable.push_back({id, existing});
                continue;
            }
            if (const xmlNode* key = Child(element, "Key")) type.Key = platform::TextToShortCut(Content(key));
            if (const xmlNode* offset = Child(element, "Offset")) type.Offset = platform::StrToIntDef(Content(offset), 0);
            ReadParameters(Child(element, "Parameters"), false, type.Parameters);
            if (const xmlNode* group = Child(element, "Group")) {
                const xmlNode* groupIndexNode = Child(element, "GroupIndex");
                const std::string groupIndex = groupIndexNode ? Content(groupIndexNode) : std::string();
                // The pointer tells a missing GroupIndex from an empty one. It refers to the local
                // string, which outlives the call.
                setGroup(type, Content(group), groupIndexNode ? &groupIndex : nullptr);
            }
            for (xmlNode* secondary : Children(element, "Secondary")) {
                const xmlNode* key = Child(secondary, "Key");
                // A secondary entry is left out without a "Key" element; its offset and parameters
                // are then not read.
                if (!key) continue;
                ee::TSecondaryKey entry;
                entry.Key = platform::TextToShortCut(Content(key));
                if (const xmlNode* offset = Child(secondary, "Offset"))
                    entry.Offset = platform::StrToIntDef(Content(offset), 0);
                ReadParameters(Child(secondary, "Parameters"), false, entry.Parameters);
                type.SecondaryKeys.push_back(std::move(entry));
            }
            types.push_back(std::move(type));
            typeTable.push_back({id, static_cast<int32_t>(types.size() - 1)});
        }

        // Any other value, or no TimeFormat at all, means milliseconds.
        const bool documentFrames = timeFormat && Content(timeFormat.get()) == "Frames";
        if (!eventsOnly) {
            // Sources and the time unit have to be in place before the events, because PlaceEvent
            // looks up offsets and rates in them.
            for (const NodeCopy& copy : sourceNodes) {
                const xmlNode* element = copy.get();
                TSource source;
                source.FileName = Content(element);
                auto attribute = [&](const char* name, int32_t fallback) {
                    return Attribute(element, name, text) ? platform::StrToIntDef(text, fallback) : fallback;
                };
                source.Camera = attribute("Camera", -1);
                source.Offset = attribute("Offset", 0);
                source.Loop = attribute("Loop", 0);
                source.Width = attribute("Width", 0);
                source.Height = attribute("Height", 0);
                // Rate and Scale fall back to 1, not 0, so a source without them can still be used
                // as a divisor in ConvertTime.
                source.Rate = static_cast<uint32_t>(attribute("Rate", 1));
                source.Scale = static_cast<uint32_t>(attribute("Scale", 1));
                source.Length = attribute("Length", 0);
                sources.push_back(std::move(source));
            }
            TimeInFrames = documentFrames;
        }
        // Room for the events and a few more (a later insertion must not double the list).
        events.reserve(events.size() + pending.size() + pending.size() / 16 + 16);
        for (std::unique_ptr<ee::TEvent>& event : pending) {
            const int32_t type = TranslateType(typeTable, event->Type);
            // An event whose type ID the document does not define is left out. Its Type still
            // holds the document's number here and becomes an index just below.
            if (type < 0) continue;
            event->Type = type;
            // The result is not needed: an event dropped for its "Camera" value does not stop the
            // others.
            PlaceEvent(std::move(event), documentFrames, addSourceOffset, camera);
        }
        return true;
    };
    if (load(reader.get())) return;
    // The tree parser takes a few documents that the stream reader refuses (bytes after a NUL
    // that follows the root element): those are read by walking their tree, as before.
    std::string reason;
    const Doc doc = ParseFile(path, &reason);
    // The tree parser's first error says more than the stream reader's.
    if (!doc) throw unreadable(!reason.empty() ? reason : reader.Reason());
    // The walker does not own the tree. Being declared after doc, it is destroyed first, so the
    // tree outlives it.
    const std::unique_ptr<xmlTextReader, void (*)(xmlTextReader*)> walker(xmlReaderWalker(doc.get()),
                                                                          xmlFreeTextReader);
    // The same lambda serves both readers, so a document taken this way goes through exactly the
    // same steps.
    if (!walker || !load(walker.get())) throw unreadable(reader.Reason());
}
