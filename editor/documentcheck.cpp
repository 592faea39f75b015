/*
 * Reads an event document a second time as raw XML and gathers warnings on what in it has no
 * effect. Walk streams the file, checks its elements and keeps the events and the line of each
 * source. CheckSources and CheckEvents then set these against the loaded container and the opened
 * sources, so they run after Walk; events wait until then because their types may be declared
 * further down. A mistake repeated over many events is counted under a key and becomes one warning
 * in Result, which sorts the whole list by line.
 */
#include "editor/documentcheck.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>

#include "events/facts.h"
#include "events/impexp.h"
#include "events/xmltree.h"
#include "media/sources.h"
#include "platform/convert.h"
#include "platform/textcase.h"

namespace {

using namespace xmltree;

// Each row gives the type name, the parameters an event must have, and those of them that must
// also read as numbers. Object and Person of a "Head" are required but may be any text, so they
// are missing from its numbers. Keep the numbers a subset of the parameters: CheckEvents passes
// over an absent number, counting on the first list to report it.
const std::vector<TRuleEventKind> kKinds = [] {
    const std::vector<const char*> box = {"Camera", "Object", "CenterX", "CenterY", "MinX",
                                          "MinY",   "MaxX",   "MaxY",    "Person"};
    const std::vector<const char*> boxNumbers = {"Camera", "CenterX", "CenterY", "MinX", "MinY", "MaxX", "MaxY"};
    const std::vector<const char*> corners = {"Camera", "X1", "Y1", "X2", "Y2", "X3", "Y3", "X4", "Y4"};
    std::vector<TRuleEventKind> kinds = {
        {"Prezentation exchange", {"Camera"}, {"Camera"}},
        {"Head", box, boxNumbers},
        {"Hand", box, boxNumbers},
        {"Silverscreen", corners, corners},
        {"Prezentation board", corners, corners},
        {"Teacher",
         {"Camera", "Object", "CenterX", "CenterY", "DivergenceX", "DivergenceY", "Size"},
         {"Camera", "CenterX", "CenterY", "DivergenceX", "DivergenceY", "Size"}},
        {"Start speaking", {"Person"}, {}},
        {"Stop speaking", {"Person"}, {}},
    };
    // The movement types share one shape: a single Individual, which need not be a number.
    for (const char* movement : {"Sit", "Off camera", "Take notes", "Stand whiteboard", "Stand screen", "Other", "Move"})
        kinds.push_back({movement, {"Individual"}, {}});
    return kinds;
}();

// Plain Damerau-free edit distance of two short texts.
size_t Distance(std::string_view a, std::string_view b)
{
    // One row of the usual edit distance table is enough. row[j] is the cost of turning the part
    // of a read so far into the first j characters of b, so it starts as 0, 1, 2 and so on, for j
    // insertions. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, and the distance is 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left must be saved before row[0] is overwritten; the first
        // column is the cost of deleting i characters.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before the cell is overwritten, since it is the diagonal of the next column.
            const size_t above = row[j];
            // The cheapest of deleting from a, inserting from b, and keeping or replacing one
            // character; a kept character costs nothing.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Type names are compared only in this form, so that spellings the rules see as one are one here
// too. Parameter names and values use ToTerm with the other flag, so the two kinds of term must
// not be mixed.
std::string TypeTerm(std::string_view name) { return ToTerm(name, true); }

// A number must use up the whole term: "12" passes, "12a" stops at the "a" and fails. The empty
// term is refused first, because strtod would stop at once at its terminator and it would pass.
bool IsNumberTerm(const std::string& term)
{
    if (term.empty()) return false;
    char* end = nullptr;
    std::strtod(term.c_str(), &end);
    return end && *end == '\0';
}

// A null node gives 0, the value that stands for "no line" in a warning.
int LineOf(const xmlNode* node) { return node ? int(xmlGetLineNo(node)) : 0; }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Element children of node whose names are not among known, each once with its line.
template <typename Warn>
void UnknownChildren(const xmlNode* node, std::initializer_list<std::string_view> known, const std::string& where, Warn&& warn)
{
    // A null node has nothing to report. Only direct children are looked at, so callers descend
    // into each level themselves.
    if (!node) return;
    for (const xmlNode* child = node->children; child; child = child->next) {
        // Text, white space and comments between the elements are no mistakes.
        if (child->type != XML_ELEMENT_NODE) continue;
        const std::string_view name = Name(child);
        if (std::find(known.begin(), known.end(), name) == known.end())
            warn(LineOf(child), "unknown element <" + std::string(name) + "> in " + where + " is ignored");
    }
}

// Frees a copied node with its subtree. It is meant for copies that hang in no tree; nodes that
// the reader expands belong to the reader.
struct NodeDeleter {
    void operator()(xmlNode* node) const { xmlFreeNode(node); }
};
using NodeCopy = std::unique_ptr<xmlNode, NodeDeleter>;

// An event as read, until the types are known.
struct PendingEvent {
    // Kept from the XML because the check of the events runs after the nodes are gone.
    int line = 0;
    int32_t id = 0;
    int32_t time = 0;
    ee::TEventParameters parameters;  // kept as compactly as the loader keeps them
};

// Holds the state of one check of one document. It only refers to the container and the sources,
// so both must outlive it. The public methods are called in the order they are declared.
class Checker {
public:
    Checker(const TImpExp& document, const TExtendedSources& sources) : document_(document), sources_(sources) {}

    void Walk(const std::string& path);
    void CheckSources();
    void CheckEvents();
    std::vector<TDocumentWarning> Result();

private:
    // The wording depends on the final count ("is" or "are", "it" or "them"), so a function is
    // kept and called when all events have been counted.
    struct Aggregate {
        int line = 0;
        int count = 0;
        std::function<std::string(int)> text;  // given the count
    };

    const TImpExp& document_;
    const TExtendedSources& sources_;
    std::vector<TDocumentWarning> warnings_;
    // Key of a mistake to its place in aggregates_. An index is stored, not a pointer, because the
    // vector moves its entries as it grows.
    std::map<std::string, size_t> aggregateIndex_;
    std::vector<Aggregate> aggregates_;  // in the order of their first events
    // One entry for each <Source> in document order, matched by position with sources_.
    std::vector<int> sourceLines_;
    std::vector<PendingEvent> events_;
    // The first declaration of an ID stays; later ones only give a warning.
    std::map<int32_t, std::string> typeNames_;  // document ID -> name
    // Shared by all events: Event fills it and takes the result before it returns.
    ee::TEventParameters::TBuilder builder_;
    std::map<std::string, std::string, std::less<>> terms_;  // a parameter name -> its term, as the rules see it
    // Looks the term up and makes it on first use. The reference stays good while more names are
    // added, since a std::map does not move its entries; CheckEvents keeps pointers to these
    // strings.
    const std::string& NameTerm(std::string_view name)
    {
        auto found = terms_.find(name);
        if (found == terms_.end()) found = terms_.emplace(std::string(name), ToTerm(name, false)).first;
        return found->second;
    }
    // Set by Walk. Event times are kept as written and converted in CheckEvents, so <TimeFormat>
    // may also stand after the events.
    bool documentFrames_ = false;

    void Warn(int line, std::string text) { warnings_.push_back({line, std::move(text)}); }
    // One warning for every event of a kind: the first one's line and the count.
    void Count(const std::string& key, int line, std::function<std::string(int)> text)
    {
        // emplace leaves an existing entry alone, so "at" is the entry of this key either way, and
        // a new aggregate is added only for a new key.
        const auto [at, added] = aggregateIndex_.emplace(key, aggregates_.size());
        if (added) aggregates_.emplace_back();
        Aggregate& entry = aggregates_[at->second];
        // Later calls with this key only raise the count and their text is dropped. The key must
        // therefore hold whatever the text names, such as the type and the parameter.
        if (entry.count++ == 0) {
            entry.line = line;
            entry.text = std::move(text);
        }
    }
    void Section(std::string_view name, const xmlNode* node);
    void Event(const xmlNode* node);
    void Source(const xmlNode* node);
    void TypeName(int line, int32_t id, const std::string& name);
};

std::string Events(int count) { return count == 1 ? "1 event" : std::to_string(count) + " events"; }
// " (the first here)" after a count of more than one.
std::string First(int count) { return count == 1 ? "" : " (the first here)"; }

// Goes through the document with libxml2's streaming reader. Elements at depth 1 are the sections;
// <File> is entered and its children are handled one by one at depth 2, while the other sections
// are copied and checked at the end. A document that cannot be opened, or has another root, gives
// no warnings here.
void Checker::Walk(const std::string& path)
{
    const Silence silence;
    Reader reader(path);
    if (!reader) return;
    xmlTextReader* r = reader.get();
    auto localName = [r] {
        const xmlChar* name = xmlTextReaderConstLocalName(r);
        return std::string(name ? reinterpret_cast<const char*>(name) : "");
    };
    int status;
    // Passes over what may stand before the root, such as comments. It also ends when the input
    // does or cannot be read, which the next line tells apart by the status.
    while ((status = xmlTextReaderRead(r)) == 1 && xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT) {
    }
    if (status != 1 || localName() != "AVEvents") return;
    std::set<std::string> seen;
    bool inFile = false;
    bool timeFormatSeen = false;
    bool fileSeen = false;
    // The copies are made for the reader's own document, so this list is declared after the reader
    // and is destroyed before it.
    std::vector<std::pair<std::string, NodeCopy>> sections;
    status = xmlTextReaderRead(r);
    while (status == 1) {
        bool skip = false;
        if (xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT) {
            const int depth = xmlTextReaderDepth(r);
            const std::string name = localName();
            // Builds the subtree of the current element without moving the reader. The node is
            // valid only until the reader moves on.
            const xmlNode* node = xmlTextReaderExpand(r);
            if (!node) return;
            const int line = LineOf(node);
            // A handled element is passed over with all its content. Only the first <File> clears
            // this again, so that its children come up in turn.
            skip = true;
            if (depth == 1) {
                inFile = false;
                static const std::set<std::string> kSections = {"Groups", "EventGroups", "Events", "EventTypes", "File"};
                if (kSections.count(name) == 0) {
                    Warn(line, "unknown element <" + name + "> is ignored (a document holds <EventGroups>, <EventTypes> and <File>)");
                } else if (!seen.insert(name).second) {
                    // This holds for a second <File> too: inFile stays false and the element is
                    // skipped whole, so its events are not collected.
                    Warn(line, "a second <" + name + "> is ignored: only the first is read");
                } else if (name == "File") {
                    inFile = fileSeen = true;
                    skip = false;
                } else {
                    // Copied with its whole subtree, because the expanded node does not outlast
                    // the next move of the reader.
                    sections.emplace_back(name, NodeCopy(xmlDocCopyNode(const_cast<xmlNode*>(node), node->doc, 1)));
                }
            } else if (depth == 2 && inFile) {
                if (name == "Event") {
                    Event(node);
                } else if (name == "Source") {
                    Source(node);
                } else if (name == "TimeFormat") {
                    if (timeFormatSeen) {
                        Warn(line, "a second <TimeFormat> is ignored: only the first is read");
                    } else {
                        timeFormatSeen = true;
                        const std::string format = Content(node);
                        // The comparison is exact, so "frames" counts as milliseconds and gets the
                        // warning. An empty format passes without one.
                        documentFrames_ = format == "Frames";
                        if (!documentFrames_ && format != "Milliseconds" && !format.empty())
                            Warn(line, "time format " + Quoted(format) + " is read as milliseconds (the other one is \"Frames\")");
                    }
                } else {
                    Warn(line, "unknown element <" + name + "> in <File> is ignored (it holds <TimeFormat>, <Source> and <Event>)");
                }
            }
        }
        // Next jumps over the subtree of the current element, Read steps into it.
        status = skip ? xmlTextReaderNext(r) : xmlTextReaderRead(r);
    }
    if (!fileSeen) Warn(0, "the document has no <File>: it gives no sources and no events");
    // Sections are checked in document order, which decides the declaration that wins when an ID
    // is declared twice.
    for (const auto& [name, node] : sections) Section(name, node.get());
}

// Checks one section other than <File>. <EventTypes> and <Events> both declare types through
// TypeName and share one table of IDs; the two group sections only give warnings.
void Checker::Section(std::string_view name, const xmlNode* node)
{
    auto warn = [this](int line, std::string text) { Warn(line, std::move(text)); };
    std::string text;
    if (name == "EventTypes") {
        UnknownChildren(node, {"Type"}, "<EventTypes>", warn);
        for (xmlNode* type : Children(node, "Type")) {
            UnknownChildren(type, {"ID", "Name", "Offset", "Key", "Group", "GroupIndex", "Parameters", "Secondary"},
                            "a <Type>", warn);
            const xmlNode* idNode = Child(type, "ID");
            int32_t id;
            if (!idNode || !platform::TryStrToInt(Content(idNode), id)) {
                Warn(LineOf(type), "a type without a whole-number <ID> is ignored, and so are its events");
                // The type stays out of typeNames_, so its events are counted later as having no
                // declared type.
                continue;
            }
            TypeName(LineOf(type), id, Content(Child(type, "Name")));
        }
    } else if (name == "Events") {
        UnknownChildren(node, {"Name"}, "<Events>", warn);
        for (xmlNode* type : Children(node, "Name")) {
            int32_t id;
            // In this section the ID is an attribute and the name is the element's own text,
            // unlike the child elements of a <Type>.
            if (!Attribute(type, "ID", text) || !platform::TryStrToInt(text, id)) {
                Warn(LineOf(type), "a type without a whole-number ID attribute is ignored, and so are its events");
                continue;
            }
            TypeName(LineOf(type), id, Content(type));
        }
    } else if (name == "EventGroups") {
        UnknownChildren(node, {"Group"}, "<EventGroups>", warn);
        for (xmlNode* group : Children(node, "Group")) {
            UnknownChildren(group, {"ID", "Name", "Enabled", "Meaning"}, "a <Group>", warn);
            int32_t id;
            const xmlNode* idNode = Child(group, "ID");
            if (!idNode || !platform::TryStrToInt(Content(idNode), id))
                Warn(LineOf(group), "a group without a whole-number <ID> is ignored");
        }
    } else if (name == "Groups") {
        UnknownChildren(node, {"Name"}, "<Groups>", warn);
    }
}

// Records a type and warns when its name nearly matches a kind the rules read. An exact match with
// a built-in type or a rule kind ends the search quietly, and so does a name that is far from all
// kinds, since a document may have types of its own.
void Checker::TypeName(int line, int32_t id, const std::string& name)
{
    if (typeNames_.count(id) != 0) {
        Warn(line, "type ID " + std::to_string(id) + " is declared again: its events are of the first, " +
                       Quoted(typeNames_[id]));
        return;
    }
    typeNames_[id] = name;
    const std::string term = TypeTerm(name);
    for (int32_t row = 0; row < TImpExp::BuiltInTypeCount; ++row)
        if (TypeTerm(TImpExp::BuiltInTypeRow(row).Name) == term) return;
    const TRuleEventKind* nearest = nullptr;
    size_t best = 0;
    for (const TRuleEventKind& kind : kKinds) {
        const std::string known = TypeTerm(kind.Name);
        if (known == term) return;
        const size_t distance = Distance(known, term);
        // On equal distances the earlier kind in the table is kept.
        if (!nearest || distance < best) {
            nearest = &kind;
            best = distance;
        }
    }
    // One edit is allowed for short names and one in six characters for longer ones, rounded down.
    // A term of 11 characters allows 11 / 6 = 1 edit, so "Silverscren", one letter short of
    // "Silverscreen", gets the hint; a term of 18 allows 3.
    if (nearest && best <= std::max<size_t>(1, term.size() / 6))
        Warn(line, "event type " + Quoted(name) + " is not one the built-in rules read; did you mean " +
                       Quoted(nearest->Name) + "?");
}

// Checks the form of one event and keeps it for CheckEvents. Nothing is said of its type here, as
// that may not be declared yet.
void Checker::Event(const xmlNode* node)
{
    const int line = LineOf(node);
    // Every event of a document tends to repeat one mistake: said once with a count.
    auto count = [this](const std::string& key, int at, const std::string& text) {
        // The text is captured by value because the function runs in Result, long after this call
        // has returned.
        Count(key, at, [text](int n) { return text + (n == 1 ? "" : " (" + Events(n) + ", the first here)"); });
    };
    UnknownChildren(node, {"ID", "Time", "Text", "Parameters"}, "an <Event>", [&](int at, const std::string& text) {
        const std::string hint = text.find("<Name>") != std::string::npos
                                     ? " (an event names its type by the number in its <ID>)"
                                     : "";
        count("element " + text, at, text + hint);
    });
    const xmlNode* idNode = Child(node, "ID");
    const xmlNode* timeNode = Child(node, "Time");
    PendingEvent event;
    event.line = line;
    // This check and the next return before anything is added to builder_, so a rejected event
    // leaves no parameters behind for the following one.
    if (!idNode || !platform::TryStrToInt(Content(idNode), event.id)) {
        count("no id", line, "an event without a whole-number <ID> is ignored");
        return;
    }
    if (!timeNode || !platform::TryStrToInt(Content(timeNode), event.time)) {
        count("no time", line, "an event without a whole-number <Time> is ignored");
        return;
    }
    if (const xmlNode* parameters = Child(node, "Parameters")) {
        // Parameters may be written as attributes or as child elements; the attributes are added
        // first.
        for (const xmlAttr* attribute = parameters->properties; attribute; attribute = attribute->next)
            builder_.Add(reinterpret_cast<const char*>(attribute->name), AttributeValue(attribute));
        for (const xmlNode* child = parameters->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            const std::string value = Content(child);
            // An empty child element adds no parameter, so CheckEvents reports it as missing if
            // the rules need it.
            if (!value.empty()) builder_.Add(Name(child), value);
        }
    }
    event.parameters = builder_.Take();
    events_.push_back(std::move(event));
}

void Checker::Source(const xmlNode* node)
{
    const int line = LineOf(node);
    // Recorded even if the attributes are wrong, otherwise the lines would slip against the
    // sources.
    sourceLines_.push_back(line);
    static const std::set<std::string_view> kAttributes = {"Camera", "Offset", "Loop", "Width", "Height", "Rate", "Scale", "Length"};
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        const std::string name = reinterpret_cast<const char*>(attribute->name);
        int32_t number;
        if (kAttributes.count(name) == 0)
            Warn(line, "unknown attribute " + name + " of a <Source> is ignored");
        else if (!platform::TryStrToInt(AttributeValue(attribute), number))
            Warn(line, "source attribute " + name + "=" + Quoted(AttributeValue(attribute)) +
                           " is not a whole number: its default is used");
    }
}

// Warns of each source marked as live, which is how one that did not open as a media file shows
// up.
void Checker::CheckSources()
{
    for (int i = 0; i < sources_.Count(); ++i) {
        const TExtendedSource& source = sources_[i];
        // Lines are paired with sources by position, which holds only when both counts agree.
        // Otherwise, as for a "*HUB*" document that is not walked, the warning has no line.
        const int line = sourceLines_.size() == size_t(sources_.Count()) ? sourceLines_[size_t(i)] : 0;
        const std::string name = size_t(i) < document_.sources.size() ? document_.sources[size_t(i)].FileName : source.FileName;
        if (source.Live)
            Warn(line, "the source of camera " + std::to_string(source.Camera) + ", " + Quoted(name) +
                           ", does not open as a media file, as it is or beside the document (the editor "
                           "tries it as a live camera)");
    }
}

// Takes the kept events in document order and checks the type, camera, parameters and time of
// each. What depends on all events together, speakers without a head and the count of late events,
// is reported after the loop.
void Checker::CheckEvents()
{
    std::set<int32_t> cameras;
    bool live = false;
    for (int i = 0; i < sources_.Count(); ++i) {
        cameras.insert(sources_[i].Camera);
        live = live || sources_[i].Live;
    }
    // With a live source there is no end to compare with; 0 turns off the time check below.
    const int32_t end_ms = live ? 0 : sources_.GetEndTime();
    // Person term -> first line.
    std::map<std::string, int> speakers;
    std::set<std::string> withHead;
    int after = 0, afterLine = 0, afterFirst = 0;
    for (const PendingEvent& event : events_) {
        const auto type = typeNames_.find(event.id);
        if (type == typeNames_.end()) {
            const std::string id = std::to_string(event.id);
            Count("type " + id, event.line, [id](int count) {
                return Events(count) + " of type ID " + id + ", which no type declares, " +
                       (count == 1 ? "is" : "are") + " ignored" + First(count);
            });
            // Without a type there is nothing to hold the event against, and its time is not
            // checked either.
            continue;
        }
        const std::string term = TypeTerm(type->second);
        // The event's parameters by the terms of their names, the first of each name.
        std::vector<std::pair<const std::string*, ee::TParameter>> named;
        for (const ee::TParameter& parameter : event.parameters) named.emplace_back(&NameTerm(parameter.Name), parameter);
        auto find = [&](std::string_view name) -> const ee::TParameter* {
            // This may add a term to terms_ while "named" points into it, which a std::map allows.
            // The result points into "named" and is good for this event only.
            const std::string& wanted = NameTerm(name);
            for (const auto& [term, parameter] : named)
                if (*term == wanted) return &parameter;
            return nullptr;
        };
        const ee::TParameter* camera = find("Camera");
        int32_t cameraNumber = -1;
        if (camera && platform::TryStrToInt(camera->Value, cameraNumber) && cameras.count(cameraNumber) == 0) {
            const std::string number = std::to_string(cameraNumber);
            Count("camera " + number, event.line, [number](int count) {
                return Events(count) + (count == 1 ? " names" : " name") + " camera " + number +
                       ", which no source has" + First(count);
            });
        }
        for (const TRuleEventKind& kind : kKinds) {
            if (TypeTerm(kind.Name) != term) continue;
            bool complete = true;
            for (const char* name : kind.Parameters) {
                if (find(name)) continue;
                complete = false;
                const std::string typeName = type->second;
                const std::string parameter = name;
                Count("missing " + term + " " + parameter, event.line, [typeName, parameter](int count) {
                    return Events(count) + " of type " + Quoted(typeName) + " without " + parameter +
                           ": the rules ignore " + (count == 1 ? "it" : "them") + First(count);
                });
            }
            for (const char* name : kind.Numbers) {
                const ee::TParameter* parameter = find(name);
                // An absent parameter was already counted by the loop above and is not reported
                // twice.
                if (!parameter || IsNumberTerm(ToTerm(parameter->Value, false))) continue;
                complete = false;
                const std::string typeName = type->second;
                const std::string parameterName = name;
                Count("number " + term + " " + parameterName, event.line, [typeName, parameterName](int count) {
                    return Events(count) + " of type " + Quoted(typeName) + " whose " + parameterName +
                           " is not a number" + First(count);
                });
            }
            // The rules skip an incomplete event, so it neither makes a person a speaker nor gives
            // him a head.
            if (!complete) break;
            if (const ee::TParameter* person = find("Person")) {
                const std::string who = ToTerm(person->Value, false);
                // emplace keeps the line of the person's first such event.
                if (term == "start_speaking") speakers.emplace(who, event.line);
                if (term == "head") withHead.insert(who);
            }
            if (term == "teacher") withHead.insert("a");  // the rules make person a's heads of them
            break;
        }
        if (end_ms > 0) {
            int32_t time = event.time;
            if (documentFrames_) {
                // Frames are converted for the camera the event names, else for that of the first
                // source, and with -1 when there are no sources.
                const int32_t base = cameraNumber >= 0 ? cameraNumber : (sources_.Count() > 0 ? sources_[0].Camera : -1);
                time = document_.ConvertTime(base, time, true, false);
            }
            // An event exactly at the end is not reported. The time shown is that of the first
            // late event in the document, not the earliest: with an end of 60000 and events at
            // 75000 and 61000, the warning says 2 events, the first at 75000 ms.
            if (time > end_ms) {
                if (after++ == 0) {
                    afterLine = event.line;
                    afterFirst = time;
                }
            }
        }
    }
    // Done after the loop because a person's "Head" may stand after his "Start speaking".
    for (const auto& [who, line] : speakers)
        if (withHead.count(who) == 0)
            Warn(line, "person " + Quoted(who) + " speaks but has no \"Head\" event in any camera: the rules "
                       "follow a speaker only to a camera that shows his head");
    if (after > 0)
        Warn(afterLine, Events(after) + " after the end of every source (" + std::to_string(end_ms) +
                            " ms), the first at " + std::to_string(afterFirst) + " ms: nothing shows " +
                            (after == 1 ? "it" : "them"));
}

std::vector<TDocumentWarning> Checker::Result()
{
    // The counts are final now, so each aggregate becomes one warning. The list is then emptied,
    // so that a second call does not add them again.
    for (Aggregate& entry : aggregates_) Warn(entry.line, entry.text(entry.count));
    aggregates_.clear();
    aggregateIndex_.clear();
    // A stable sort keeps warnings of one line in the order they were found; those without a line
    // come first.
    std::stable_sort(warnings_.begin(), warnings_.end(),
                     [](const TDocumentWarning& a, const TDocumentWarning& b) { return a.Line < b.Line; });
    return warnings_;
}

}  // namespace

const std::vector<TRuleEventKind>& RuleEventKinds() { return kKinds; }

std::vector<TDocumentWarning> CheckDocument(const std::string& path, const TImpExp& document,
                                            const TExtendedSources& sources)
{
    Checker checker(document, sources);
    // Such a path names no file to read. Without the walk there are no kept events and no lines,
    // so only the sources are checked.
    if (path.rfind("*HUB*", 0) != 0) checker.Walk(path);
    checker.CheckSources();
    checker.CheckEvents();
    return checker.Result();
}

std::vector<TDocumentWarning> CheckDocument(const std::string& path)
{
    TImpExp document;
    document.Load(path, false, false, -1);
    TExtendedSources sources;
    // "File not opened" is said by the warnings themselves.
    struct Quiet {
        // Initialised before the constructor's body runs, so it holds the output from before the
        // switch. The destructor puts that back, also when an exception leaves the function, and
        // does so before the sink is destroyed.
        std::ostream& previous = TExtendedSources::DiagnosticOutput();
        std::ostringstream sink;
        Quiet() { TExtendedSources::SetDiagnosticOutput(&sink); }
        ~Quiet() { TExtendedSources::SetDiagnosticOutput(&previous); }
    } quiet;
    // Drops the five characters of "*HUB*" from the path.
    const std::string documentPath = path.rfind("*HUB*", 0) == 0 ? path.substr(5) : path;
    // Added in record order, since CheckSources matches sources, records and lines by position.
    for (const TImpExp::TSource& record : document.sources) sources.AddFromRecord(record, documentPath);
    return CheckDocument(path, document, sources);
}

std::string WarningLine(const std::string& path, const TDocumentWarning& warning)
{
    return path + (warning.Line > 0 ? ":" + std::to_string(warning.Line) : std::string()) + ": " + warning.Text;
}
