#pragma once
// The event model: named text parameters and their readers, event types and their groups,
// events. Texts are UTF-8 bytes; numbers are kept as text until a reader converts them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ee {

// One named value. Names compare without regard to letter case.
struct TParameter {
    std::string Name;
    std::string Value;
    bool operator==(const TParameter&) const = default;  // exact bytes, as stored
};

// Ordered as inserted; a name may occur more than once and lookups take the first match.
// Copied by value wherever it is handed over.
using TParameters = std::vector<TParameter>;

// A named group of event types ("Speaking" holds the two speaking types).
struct TEventTypeGroup {
    std::string Name;
    std::string Meaning = "State";
    bool Enabled = true;
};
using TEventTypeGroups = std::vector<TEventTypeGroup>;

// An alternative keyboard shortcut of an event type.
struct TSecondaryKey {
    int32_t Key = 0;     // shortcut code (platform::TextToShortCut)
    int32_t Offset = 0;  // in the document's time unit
    TParameters Parameters;
};
using TSecondaryKeys = std::vector<TSecondaryKey>;

// An event type. Key, Group, GroupIndex, Offset, Parameters, SecondaryKeys and
// CheckEndPoints are carried data: read and kept, nothing else depends on them.
struct TEventType {
    std::string Name;  // unique in a container under case-insensitive comparison
    int32_t Key = 0;
    int32_t Group = -1;       // index into the container's groups, -1 none
    int32_t GroupIndex = -1;  // position within the group, -1 none
    int32_t Offset = 0;
    TParameters Parameters;
    TSecondaryKeys SecondaryKeys;
    bool CheckEndPoints = false;
};
using TEventTypes = std::vector<TEventType>;

struct TEvent {
    int32_t Type = 0;  // index into the container's types
    int32_t Time = 0;  // milliseconds, or frames when the container's TimeInFrames
    std::string Text;
    TParameters Parameters;
};
// Events are owned by their container; the list is kept sorted by Time.
using TEvents = std::vector<std::unique_ptr<TEvent>>;

// The optional prefix of a looked-up name: null, a C string or a string. The name looked up
// is prefix followed by name ("PIPL2" + "CenterX").
class TPrefix {
public:
    TPrefix() = default;
    TPrefix(const char* prefix) : text_(prefix ? prefix : "") {}
    TPrefix(std::string_view prefix) : text_(prefix) {}
    TPrefix(const std::string& prefix) : text_(prefix) {}
    std::string_view Text() const { return text_; }

private:
    std::string_view text_;
};

// Readers. None of them adds a parameter; absence is reported by false (or the default).

// The first entry whose Name equals prefix + name without regard to letter case; null when none.
const TParameter* FindParameter(const TParameters& list, std::string_view name, TPrefix prefix = {});
TParameter* FindParameter(TParameters& list, std::string_view name, TPrefix prefix = {});
// True and the value when found; false and text unchanged when not.
bool ReadText(const TParameters& list, std::string_view name, std::string& text, TPrefix prefix = {});
std::string ReadTextOr(const TParameters& list, std::string_view name, std::string_view fallback,
                       TPrefix prefix = {});
// "." and "," both act as the decimal mark. A value that is not a number throws
// EConvertError "'%s' is not a valid floating point value"; nothing is caught here.
bool ReadFloat(const TParameters& list, std::string_view name, float& value, TPrefix prefix = {});
// ReadFloat, then truncated toward zero ("2.7" gives 2, "-2.7" gives -2). A number outside
// the 32-bit range throws EConvertError "'%s' is not a valid integer value".
bool ReadInt(const TParameters& list, std::string_view name, int32_t& value, TPrefix prefix = {});
// As the C library's "%x": leading white space, optional sign and "0x", hex digits up to the
// first other character. True only when a number was read; an empty value gives false.
bool ReadHex(const TParameters& list, std::string_view name, uint32_t& value, TPrefix prefix = {});

}  // namespace ee

using ee::TParameters;
using ee::FindParameter;
using ee::ReadFloat;
using ee::ReadHex;
using ee::ReadInt;
using ee::ReadText;
using ee::ReadTextOr;
