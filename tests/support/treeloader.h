/*
 * Loads an event document into a TImpExp container by walking its parsed XML tree, and checks the
 * outcome against TImpExp's own Load. LoadDocument reads groups, then types, then sources and
 * events; two tables carry the document's IDs over to container indexes, so types need the groups
 * read before them and events need the types. Describe writes a container out as text. Compare
 * runs both readers on separate containers with the same options and compares these texts, or the
 * error messages when a load fails.
 */
#pragma once
// The document reader that walked libxml2's whole tree, kept as the reference the streaming
// reader is compared with (tests/events/loader_diff_test.cpp, fuzz/document_diff_fuzz.cpp).

#include <libxml/tree.h>

#include <memory>
#include <string>

#include "events/annotations.h"
#include "events/impexp.h"
#include "events/xmltree.h"
#include "platform/convert.h"
#include "platform/exception.h"
#include "platform/shortcut.h"

namespace treeloader {

// Derives from the container it fills, so entries go straight into the inherited lists and the
// finished object can be handed to Describe just like one filled by Load.
class TTreeLoader : public TImpExp {
public:
    // Load of a plain file, reading it as a tree.
    void LoadTree(const std::string& path, bool eventsOnly, bool addSourceOffset, int32_t camera)
    {
        LoadDocument(path, eventsOnly, addSourceOffset, camera);
    }

private:
    static bool ToInt(const std::string& text, int32_t& value) { return platform::TryStrToInt(text, value); }

    // Appends to out without clearing it or merging equal names: attributes first, then, if
    // withChildren is set, child elements. For an event, <Parameters
    // Camera="2"><Note>x</Note></Parameters> gives Camera=2, then Note=x; for a type the same
    // element gives Camera=2 alone.
    static void ReadParameters(const xmlNode* parameters, bool withChildren, ee::TParameters& out)
    {
        // Callers pass the result of Child directly, so a missing Parameters element arrives here
        // as null and adds nothing.
        if (!parameters) return;
        for (const xmlAttr* attribute = parameters->properties; attribute; attribute = attribute->next)
            out.push_back({reinterpret_cast<const char*>(attribute->name), xmltree::AttributeValue(attribute)});
        if (!withChildren) return;
        for (const xmlNode* child = parameters->children; child; child = child->next) {
            // The children of a node also include text and comments, such as the white space
            // between elements; these are no parameters.
            if (child->type != XML_ELEMENT_NODE) continue;
            std::string value = xmltree::Content(child);
            // An empty child element is dropped, while an attribute with an empty value is kept by
            // the loop above.
            if (!value.empty()) out.push_back({std::string(xmltree::Name(child)), std::move(value)});
        }
    }

    // Adds to whatever the container already holds; nothing is cleared here. Throws TError when
    // the file does not parse, has no root or has an unknown root element. Within an AVEvents
    // document a bad entry is skipped or falls back to a default instead.
    void LoadDocument(const std::string& path, bool eventsOnly, bool addSourceOffset, int32_t camera)
    {
        using namespace xmltree;
        // Owns the whole tree. Every node pointer below points into it, so it has to outlive them
        // all; text that stays in the container is held in strings.
        const Doc doc = ParseFile(path);
        if (!doc) throw TError("Could not open file!");
        const xmlNode* root = xmlDocGetRootElement(doc.get());
        if (!root) throw TError("Empty document!");
        // The two foreign formats are handed over whole and return at once, so eventsOnly,
        // addSourceOffset and camera have no effect on them.
        if (IsElement(root, "Trans")) {
            ImportTranscription(*this, root);
            return;
        }
        if (IsElement(root, "annotation")) {
            ImportAnnotation(*this, root);
            return;
        }
        if (!IsElement(root, "AVEvents")) throw TError("Document of the wrong type!");

        // Pairs of document ID and container index. If the container already has a group "A" at
        // index 0 and the document calls its own "A" number 7, the pair is {7, 0}, and a type that
        // names group 7 ends up in group 0.
        TID_Translates groupTable;
        TID_Translates typeTable;
        // Scratch space for the attribute and number reads below, also used inside the lambdas.
        // Each read overwrites it, so a value has to be converted or copied before the next one.
        std::string text;
        int32_t number = 0;

        // Groups, older form: <Name ID=".." Enabled="..">name</Name>.
        for (xmlNode* element : Children(Child(root, "Groups"), "Name")) {
            int32_t id;
            // Without a readable ID nothing could refer to the group, so the element is passed
            // over.
            if (!Attribute(element, "ID", text) || !ToInt(text, id)) continue;
            const std::string name = Content(element);
            int32_t index = FindGroup(name);
            if (index < 0) {
                // Enabled only for a nonzero integer; a missing or unreadable value means
                // disabled. A group found by name skips this and keeps its own setting.
                const bool enabled = Attribute(element, "Enabled", text) && ToInt(text, number) && number != 0;
                index = AddGroup({name, "State", enabled});
            }
            groupTable.push_back({id, index});
        }
        // Groups, newer form: <Group><ID/><Name/><Enabled/><Meaning/></Group>.
        for (xmlNode* element : Children(Child(root, "EventGroups"), "Group")) {
            int32_t id;
            const xmlNode* idNode = Child(element, "ID");
            if (!idNode || !ToInt(Content(idNode), id)) continue;
            const std::string name = Content(Child(element, "Name"));
            // The older form was read first into the same list and table, so a name present in
            // both forms is not added twice, though both IDs are entered.
            int32_t index = FindGroup(name);
            if (index < 0) {
                const xmlNode* enabledNode = Child(element, "Enabled");
                const bool enabled = enabledNode && ToInt(Content(enabledNode), number) && number != 0;
                const xmlNode* meaningNode = Child(element, "Meaning");
                // Only a missing Meaning becomes "State"; one that is present is taken as it
                // stands.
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
            type.Group = TranslateGroup(groupTable, groupId);
            // A missing position keeps the translated group and leaves GroupIndex at its default.
            if (!groupIndex) return;
            int32_t position;
            if (ToInt(*groupIndex, position)) {
                type.GroupIndex = position;
            } else {
                // A position that is present but unreadable also undoes the group set above: Group
                // 3 with GroupIndex "x" leaves both at -1.
                type.Group = type.GroupIndex = -1;
            }
        };

        // Types, older form: <Name ID=".." Key=".." Group=".." GroupIndex="..">name</Name>.
        for (xmlNode* element : Children(Child(root, "Events"), "Name")) {
            int32_t id;
            if (!Attribute(element, "ID", text) || !ToInt(text, id)) continue;
            ee::TEventType type;
            type.Name = Content(element);
            // A type whose name is already known is not changed: its ID is mapped to the existing
            // entry, and the key, group and other settings in the document are ignored.
            const int32_t existing = FindEventType(type.Name);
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
            // The index is taken after the push, so it is that of the new entry: with three types
            // present the fourth gets 3. Types are only appended here, which keeps the earlier
            // indexes in the table valid.
            typeTable.push_back({id, static_cast<int32_t>(types.size() - 1)});
        }
        // Types, newer form.
        for (xmlNode* element : Children(Child(root, "EventTypes"), "Type")) {
            int32_t id;
            const xmlNode* idNode = Child(element, "ID");
            if (!idNode || !ToInt(Content(idNode), id)) continue;
            ee::TEventType type;
            type.Name = Content(Child(element, "Name"));
            const int32_t existing = FindEventType(type.Name);
            if (existing >= 0) {
                typeTable.push_back({id, existing});
                continue;
            }
            if (const xmlNode* key = Child(element, "Key")) type.Key = platform::TextToShortCut(Content(key));
            if (const xmlNode* offset = Child(element, "Offset")) type.Offset = platform::StrToIntDef(Content(offset), 0);
            // Types and secondary keys take attributes only; child elements count as parameters
            // just for events.
            ReadParameters(Child(element, "Parameters"), false, type.Parameters);
            if (const xmlNode* group = Child(element, "Group")) {
                // Unlike the older form, a missing GroupIndex is passed as null and so does not
                // cost the type its group.
                const xmlNode* groupIndexNode = Child(element, "GroupIndex");
                const std::string groupIndex = groupIndexNode ? Content(groupIndexNode) : std::string();
                setGroup(type, Content(group), groupIndexNode ? &groupIndex : nullptr);
            }
            for (xmlNode* secondary : Children(element, "Secondary")) {
                const xmlNode* key = Child(secondary, "Key");
                // A secondary entry without a Key element is left out; the type itself stays.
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

        const xmlNode* file = Child(root, "File");
        const xmlNode* timeFormat = Child(file, "TimeFormat");
        // Worked out even when only events are wanted, since PlaceEvent needs the document's unit.
        // Any text but exactly "Frames", or no TimeFormat, means milliseconds.
        const bool documentFrames = timeFormat && Content(timeFormat) == "Frames";
        // With eventsOnly the container keeps its sources and its own TimeInFrames, which may then
        // differ from documentFrames.
        if (!eventsOnly) {
            for (xmlNode* element : Children(file, "Source")) {
                TSource source;
                source.FileName = Content(element);
                // The fallback serves both a missing attribute and one that is not a number.
                auto attribute = [&](const char* name, int32_t fallback) {
                    return Attribute(element, name, text) ? platform::StrToIntDef(text, fallback) : fallback;
                };
                source.Camera = attribute("Camera", -1);
                source.Offset = attribute("Offset", 0);
                source.Loop = attribute("Loop", 0);
                source.Width = attribute("Width", 0);
                source.Height = attribute("Height", 0);
                // Rate and Scale fall back to 1 rather than 0, so a source without them still has
                // a usable ratio.
                source.Rate = static_cast<uint32_t>(attribute("Rate", 1));
                source.Scale = static_cast<uint32_t>(attribute("Scale", 1));
                source.Length = attribute("Length", 0);
                sources.push_back(std::move(source));
            }
            TimeInFrames = documentFrames;
        }
        for (xmlNode* element : Children(file, "Event")) {
            const xmlNode* idNode = Child(element, "ID");
            if (!idNode) continue;
            int32_t id;
            if (!ToInt(Content(idNode), id)) continue;
            const xmlNode* timeNode = Child(element, "Time");
            if (!timeNode) continue;
            // Negative when the event's ID belongs to no type that was read, for instance one
            // skipped for a bad ID; such an event is dropped.
            const int32_t type = TranslateType(typeTable, id);
            if (type < 0) continue;
            int32_t time;
            if (!ToInt(Content(timeNode), time)) continue;
            // Made only after all checks have passed; ownership then moves to PlaceEvent.
            auto event = std::make_unique<ee::TEvent>();
            event->Type = type;
            event->Time = time;
            if (const xmlNode* textNode = Child(element, "Text")) event->Text = Content(textNode);
            ee::TParameters parameters;
            ReadParameters(Child(element, "Parameters"), true, parameters);
            event->Parameters = parameters;
            PlaceEvent(std::move(event), documentFrames, addSourceOffset, camera);
        }
    }
};

// Everything a load leaves in a container but its DocumentName, as text to compare.
inline std::string Describe(const TImpExp& c)
{
    // Lists are written in stored order and references as plain indexes, so two containers with
    // the same entries in a different order give different texts.
    std::string out = c.TimeInFrames ? "frames\n" : "ms\n";
    auto parameters = [&out](const ee::TParameters& list) {
        for (const ee::TParameter& p : list) out += " [" + p.Name + "=" + p.Value + "]";
        out += "\n";
    };
    for (const auto& g : c.groups) out += "group " + g.Name + "|" + g.Meaning + "|" + std::to_string(g.Enabled) + "\n";
    for (const auto& s : c.sources)
        out += "source " + s.FileName + "|" + std::to_string(s.Camera) + "|" + std::to_string(s.Offset) + "|" +
               std::to_string(s.Length) + "|" + std::to_string(s.Width) + "|" + std::to_string(s.Height) + "|" +
               std::to_string(s.Loop) + "|" + std::to_string(s.Rate) + "|" + std::to_string(s.Scale) + "\n";
    for (const auto& t : c.types) {
        out += "type " + t.Name + "|" + std::to_string(t.Key) + "|" + std::to_string(t.Group) + "|" +
               std::to_string(t.GroupIndex) + "|" + std::to_string(t.Offset) + "|" + std::to_string(t.CheckEndPoints);
        parameters(t.Parameters);
        for (const auto& k : t.SecondaryKeys) {
            out += "  key " + std::to_string(k.Key) + "|" + std::to_string(k.Offset);
            parameters(k.Parameters);
        }
    }
    for (const auto& e : c.events) {
        out += "event " + std::to_string(e->Type) + "|" + std::to_string(e->Time) + "|" + e->Text;
        parameters(e->Parameters);
    }
    return out;
}

// Loads path with both readers (options as the document fuzz target's first byte: 1 events
// only, 2 source offsets, 4 frames before, 8 camera 2) and returns "" when they agree: the
// same message, and after a successful load the same container.
inline std::string Compare(const std::string& path, int options)
{
    // Gives the outcome of one load as text. The first word tells success from the kinds of
    // failure; after a failure the container's contents are not looked at. Other exceptions pass
    // through to the caller.
    auto run = [&](TImpExp& container, auto load) {
        if (options & 4) container.TimeInFrames = true;
        try {
            // The masked bits turn into bool at the call. Options 9, for example, is 1 + 8: events
            // only, for camera 2; without bit 8 the camera is -1.
            load(path, options & 1, options & 2, (options & 8) ? 2 : -1);
        } catch (const TError& error) {
            // The parser's reason after the message is the streaming reader's own.
            const std::string message = error.Message();
            // Cuts at the first " (": "Could not open file! (reason)" becomes "Could not open
            // file!". Without a bracket find returns npos and the whole message stays.
            return "error " + message.substr(0, message.find(" ("));
        } catch (const EConvertError& error) {
            return "conversion " + error.Message();
        }
        return "loaded\n" + Describe(container);
    };
    // One fresh container for each reader, so neither sees what the other loaded.
    TImpExp streamed;
    TTreeLoader tree;
    const std::string a = run(streamed, [&](auto&&... args) { streamed.Load(args...); });
    const std::string b = run(tree, [&](auto&&... args) { tree.LoadTree(args...); });
    if (a == b) return "";
    return "streaming reader:\n" + a + "\ntree reader:\n" + b;
}

}  // namespace treeloader
