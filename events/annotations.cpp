/*
 * Walks an already parsed libxml2 tree and turns its matching elements into events, handed one by
 * one to the caller's container. Both importers share one conversion from seconds to whole
 * milliseconds but treat unusable input differently: the transcription walk skips the element and
 * goes on, while the annotation walk throws at a bad index or time.
 */
#include "events/annotations.h"

#include <cmath>
#include <limits>

#include "events/impexp.h"
#include "events/xmltree.h"
#include "platform/convert.h"
#include "platform/exception.h"
#include "platform/textcase.h"

namespace {

// The cast keeps bytes of 0x80 and above out of the blanks where char is signed, so UTF-8 letters
// at the ends are not trimmed.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Seconds to milliseconds, truncated; false when the result does not fit an event time.
bool SecondsToMilliseconds(double seconds, int32_t& milliseconds)
{
    // Truncation goes towards zero: 1.2345 s gives 1234 ms, and -0.0004 s gives 0.
    const double scaled = std::trunc(seconds * 1000.0);
    // Written as a negated range so that NaN, for which every comparison is false, is refused too.
    // The test has to come before the cast, which is undefined for a value out of range.
    if (!(scaled >= std::numeric_limits<int32_t>::min() && scaled <= std::numeric_limits<int32_t>::max()))
        return false;
    milliseconds = static_cast<int32_t>(scaled);
    return true;
}

// "A" for channel 0, "B" for 1 and so on; empty when the code is no printable character.
std::string PersonName(int32_t channel)
{
    // Widened to 64 bits so that a channel near the int32_t limit cannot overflow. Channel 25
    // gives "Z", 26 gives "[".
    const int64_t code = 65 + int64_t(channel);
    if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
        return {};
    std::string name;
    platform::AppendUtf8(name, static_cast<char32_t>(code));
    return name;
}

}  // namespace

void ImportTranscription(TImpExp& container, const xmlNode* root)
{
    using namespace xmltree;
    std::string text;
    for (xmlNode* episode : Children(root, "Episode"))
        for (xmlNode* section : Children(episode, "Section"))
            for (xmlNode* turn : Children(section, "Turn"))
                for (xmlNode* sync : Children(turn, "Sync")) {
                    // The utterance is the text node after the Sync, not a child of it. A Sync
                    // followed directly by another element gives no event, not even a stop; a line
                    // break between the two is enough to give one.
                    const xmlNode* next = sync->next;
                    if (!next || next->type != XML_TEXT_NODE) continue;
                    std::string channelText;
                    const bool hasChannel = Attribute(sync, "chan", channelText);
                    if (hasChannel && channelText == "default") continue;
                    if (!Attribute(sync, "time", text)) continue;
                    int32_t time;
                    if (!SecondsToMilliseconds(platform::LeadingFloat(text), time)) continue;
                    const std::string utterance =
                        TrimBlanks(next->content ? reinterpret_cast<const char*>(next->content) : "");
                    // Compared after trimming, so a text of line breaks alone counts as a stop.
                    const bool stop = utterance.empty() || utterance == ".." || utterance == "GAP(OTHER)";
                    const int32_t type =
                        container.BuiltInTypeFor(stop ? TImpExp::btStopSpeaking : TImpExp::btStartSpeaking);
                    int32_t channel;
                    if (!hasChannel || !platform::TryStrToInt(channelText, channel)) continue;
                    const std::string person = PersonName(channel);
                    // The conversion lets negative times through; they are dropped here, whereas
                    // ImportAnnotation keeps them.
                    if (person.empty() || time < 0) continue;
                    auto event = std::make_unique<ee::TEvent>();
                    event->Type = type;
                    event->Time = time;
                    event->Text = utterance;
                    event->Parameters.push_back({"Person", person});
                    container.InsertEvent(std::move(event));
                }
}

void ImportAnnotation(TImpExp& container, const xmlNode* root)
{
    using namespace xmltree;
    std::string trackName, index, start, end;
    for (xmlNode* body : Children(root, "body"))
        for (xmlNode* track : Children(body, "track")) {
            if (!Attribute(track, "name", trackName)) continue;
            // Asked once per named track, before its elements are looked at, so all events of the
            // track share the type.
            const int32_t type = container.EventTypeFor(trackName);
            for (xmlNode* el : Children(track, "el")) {
                if (!Attribute(el, "index", index) || !Attribute(el, "start", start) ||
                    !Attribute(el, "end", end))
                    continue;
                // The number is not used; the call is made for the exception it throws on a bad
                // index.
                platform::StrToInt(index);
                int32_t startTime, endTime;
                // Catches a time that reads as a number but exceeds 32-bit milliseconds, about
                // 2147483 s.
                if (!SecondsToMilliseconds(platform::StrToFloatPointOrComma(start), startTime))
                    throw EConvertError(platform::FloatErrorMessage(start));
                if (!SecondsToMilliseconds(platform::StrToFloatPointOrComma(end), endTime))
                    throw EConvertError(platform::FloatErrorMessage(end));
                auto event = std::make_unique<ee::TEvent>();
                event->Type = type;
                event->Time = startTime;
                std::string name;
                ee::TParameters parameters;
                for (xmlNode* attribute : Children(el, "attribute")) {
                    if (!Attribute(attribute, "name", name)) continue;
                    std::string value = Content(attribute);
                    if (value.empty()) continue;
                    // A name such as "Head pose" becomes the parameter "Head_pose".
                    for (char& c : name)
                        if (c == ' ') c = '_';
                    parameters.push_back({name, std::move(value)});
                }
                // Subtracted in 64 bits, since two int32_t times can lie further apart than an
                // int32_t holds. Start 1.5 and end 4 give 2500; an end before the start gives a
                // negative length.
                parameters.push_back({"Length", std::to_string(int64_t(endTime) - int64_t(startTime))});
                event->Parameters = parameters;
                container.InsertEvent(std::move(event));
            }
        }
}
