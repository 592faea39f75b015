// The event-server branch of TImpExp::Load: one query for every triple of the document, then
// the container is built from the triples by object and attribute.

#include <algorithm>
#include <memory>
#include <string>

#include "events/client.h"
#include "events/impexp.h"
#include "events/qvxmlparser.h"
#include "platform/convert.h"
#include "platform/exception.h"
#include "platform/shortcut.h"

namespace {

// Looks up values of the collected triples; a lookup that finds nothing leaves its target as
// it was.
class TripleReader {
public:
    // Every list element read spends one of the budget: an element holds at least one triple,
    // so the counts an answer states can make no more steps than it has triples.
    explicit TripleReader(const TTimedTriples& triples)
        : triples_(triples), budget_(triples.Triples.size())
    {
    }

    // Takes one step of a list; false once the answer's triples are spent.
    bool Spend()
    {
        if (budget_ == 0) return false;
        --budget_;
        return true;
    }

    bool Text(const std::string& object, const std::string& attribute, std::string& value) const
    {
        tagTimedTriple found;
        if (!triples_.FindTriple(found, object, attribute, "")) return false;
        value = found.Value;
        return true;
    }
    // A strict integer: a text that is not one throws EConvertError.
    bool Int(const std::string& object, const std::string& attribute, int32_t& value) const
    {
        std::string text;
        if (!Text(object, attribute, text)) return false;
        value = platform::StrToInt(text);
        return true;
    }
    // Offsets are lenient: a text that is not an integer gives 0.
    bool Offset(const std::string& object, const std::string& attribute, int32_t& value) const
    {
        std::string text;
        if (!Text(object, attribute, text)) return false;
        value = platform::StrToIntDef(text, 0);
        return true;
    }
    // Counts that are missing read as 0.
    int32_t Count(const std::string& object, const std::string& attribute = "Count") const
    {
        int32_t count = 0;
        Int(object, attribute, count);
        return count;
    }
    // prefix + N + ".Name" and ".Value" for N below count; pairs with an empty name or value
    // are left out.
    void Parameters(const std::string& object, const std::string& prefix, int32_t count,
                    bool slashesToBackslashes, ee::TParameters& parameters)
    {
        for (int32_t i = 0; i < count && Spend(); ++i) {
            const std::string at = prefix + std::to_string(i) + ".";
            std::string name, value;
            Text(object, at + "Name", name);
            Text(object, at + "Value", value);
            if (name.empty() || value.empty()) continue;
            if (slashesToBackslashes) std::replace(value.begin(), value.end(), '/', '\\');
            parameters.push_back({std::move(name), std::move(value)});
        }
    }

private:
    const TTimedTriples& triples_;
    size_t budget_;
};

}  // namespace

void TImpExp::LoadFromHub(const std::string& /*path*/, bool eventsOnly, bool addSourceOffset,
                          int32_t camera)
{
    Client::TLimits limits;
    limits.ConnectTimeout_ms = HubSettings.ConnectTimeout_ms;
    limits.ReceiveTimeout_ms = HubSettings.ReceiveTimeout_ms;
    limits.AnswerTimeout_ms = HubSettings.AnswerTimeout_ms;
    limits.MaxAnswer_bytes = HubSettings.MaxAnswer_bytes;
    // The connection lives for this one query.
    Client client(HubSettings.Host, HubSettings.Port, limits);
    TTimedTriples triples;
    HubError.clear();
    const bool sent = client.SendHeader();
    // An unsent query gets no answer: nothing to wait for.
    if (sent && client.SendQuery(DocumentName + "..*", ".*", ".*")) triples.Append(std::move(client.ReadAnswer().Text));
    client.Close();
    HubError = client.FirstError();
    if (!sent) return;
    LoadTriples(triples, eventsOnly, addSourceOffset, camera);
}

void TImpExp::CheckComplete() const
{
    if (!HubError.empty()) throw TError("the event server was not read completely (" + HubError + ")");
}

void TImpExp::LoadTriples(const TTimedTriples& triples, bool eventsOnly, bool addSourceOffset,
                          int32_t camera)
{
    TripleReader read(triples);
    const std::string& doc = DocumentName;

    TID_Translates groupTable;
    TID_Translates typeTable;

    // Groups: a group that lacks a value takes the one read for the group before it.
    {
        const std::string list = doc + ".EventGroups.Group";
        std::string name;
        std::string meaning = "State";
        bool enabled = false;
        const int32_t count = read.Count(list);
        for (int32_t i = 0; i < count && read.Spend(); ++i) {
            const std::string object = list + "." + std::to_string(i);
            read.Text(object, "Desc", name);
            read.Text(object, "Meaning", meaning);
            int32_t number;
            if (read.Int(object, "Enabled", number)) enabled = number != 0;
            int32_t index = FindGroup(name);
            if (index < 0) index = AddGroup({name, meaning, enabled});
            groupTable.push_back({i, index});
        }
    }

    // Types: one of a known name maps to it and nothing else of it is read.
    {
        const std::string list = doc + ".EventTypes.Type";
        const int32_t count = read.Count(list);
        for (int32_t i = 0; i < count && read.Spend(); ++i) {
            const std::string object = list + "." + std::to_string(i);
            ee::TEventType type;
            read.Text(object, "Name", type.Name);
            const int32_t known = FindEventType(type.Name);
            if (known >= 0) {
                typeTable.push_back({i, known});
                continue;
            }
            read.Offset(object, "Offset", type.Offset);
            int32_t number;
            if (read.Int(object, "CheckEndPoints", number)) type.CheckEndPoints = number != 0;
            std::string key;
            if (read.Text(object, "Key", key)) type.Key = platform::TextToShortCut(key);
            read.Int(object, "Group", type.Group);
            read.Int(object, "GroupIndex", type.GroupIndex);
            read.Parameters(object, "Parameters.", read.Count(object, "Parameters.Count"), false,
                            type.Parameters);
            const int32_t keys = read.Count(object, "SecondaryKeys.Count");
            for (int32_t k = 0; k < keys && read.Spend(); ++k) {
                const std::string at = "SecondaryKeys." + std::to_string(k) + ".";
                ee::TSecondaryKey secondary;
                if (read.Text(object, at + "Key", key)) secondary.Key = platform::TextToShortCut(key);
                read.Offset(object, at + "Offset", secondary.Offset);
                read.Parameters(object, at + "Parameters.", read.Count(object, at + "Parameters.Count"),
                                true, secondary.Parameters);
                type.SecondaryKeys.push_back(std::move(secondary));
            }
            if (type.Group != -1) type.Group = TranslateGroup(groupTable, type.Group);
            types.push_back(std::move(type));
            typeTable.push_back({i, static_cast<int32_t>(types.size() - 1)});
        }
    }

    // Sources. File names keep their "/": it is the native separator here.
    bool documentFrames = false;
    if (!eventsOnly) {
        std::string format;
        read.Text(doc + ".Sources", "TimeFormat", format);
        documentFrames = format == "Frames";
        const std::string list = doc + ".Sources.Source";
        const int32_t count = read.Count(list);
        for (int32_t i = 0; i < count && read.Spend(); ++i) {
            const std::string object = list + "." + std::to_string(i);
            TSource source;
            read.Text(object, "FileName", source.FileName);
            read.Int(object, "Camera", source.Camera);
            read.Offset(object, "Offset", source.Offset);
            read.Int(object, "Width", source.Width);
            read.Int(object, "Height", source.Height);
            int32_t number;
            if (read.Int(object, "Rate", number)) source.Rate = static_cast<uint32_t>(number);
            if (read.Int(object, "Scale", number)) source.Scale = static_cast<uint32_t>(number);
            read.Int(object, "Length", source.Length);
            read.Int(object, "Loop", source.Loop);
            sources.push_back(std::move(source));
        }
        TimeInFrames = documentFrames;
    }

    // Events of a type number the document does not define are skipped; a missing or
    // non-integer Time fails the load.
    {
        const std::string list = doc + ".Events.Event";
        const int32_t count = read.Count(list);
        for (int32_t i = 0; i < count && read.Spend(); ++i) {
            const std::string object = list + "." + std::to_string(i);
            auto event = std::make_unique<ee::TEvent>();
            int32_t id = 0;
            read.Int(object, "ID", id);
            std::string text;
            if (read.Text(object, "Text", text)) event->Text = text;
            std::string time;
            read.Text(object, "Time", time);
            ee::TParameters parameters;
            read.Parameters(object, "Parameters.", read.Count(object, "Parameters.Count"), false, parameters);
            event->Parameters = parameters;
            const int32_t type = TranslateType(typeTable, id);
            if (type < 0) continue;
            event->Type = type;
            event->Time = platform::StrToInt(time);
            PlaceEvent(std::move(event), documentFrames, addSourceOffset, camera);
        }
    }
}
