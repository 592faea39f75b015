#pragma once
// The event model: named text parameters and their readers, event types and their groups,
// events. Texts are UTF-8 bytes; numbers are kept as text until a reader converts them (an
// event keeps a plain decimal as its number, which gives back the same text).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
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

// Parameter names, each kept once for the whole process (they are few: the documents' and the
// program's own vocabulary); an id stays valid for the process's life. Safe from any thread.
uint32_t InternName(std::string_view name);
std::string_view InternedName(uint32_t id);

// An event's free text: one pointer, null when empty.
class TEventText {
public:
    TEventText() = default;
    TEventText(std::string_view text) { Assign(text); }
    TEventText(const TEventText& other) { Assign(other.View()); }
    TEventText(TEventText&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    TEventText& operator=(const TEventText& other);
    TEventText& operator=(TEventText&& other) noexcept;
    TEventText& operator=(std::string_view text);
    ~TEventText();

    bool empty() const { return data_ == nullptr; }
    std::size_t size() const { return View().size(); }
    std::string_view View() const;
    std::string str() const { return std::string(View()); }
    operator std::string_view() const { return View(); }
    operator std::string() const { return str(); }
    friend bool operator==(const TEventText& a, std::string_view b) { return a.View() == b; }
    friend bool operator==(const TEventText& a, const TEventText& b) { return a.View() == b.View(); }
    friend std::string operator+(const std::string& a, const TEventText& b) { return a + b.str(); }
    friend std::ostream& operator<<(std::ostream& out, const TEventText& text);

private:
    void Assign(std::string_view text);
    std::size_t StoredSize() const;
    char* data_ = nullptr;  // a 32-bit length, then the bytes
};

// An event's parameters in one block of bytes: the list's shape (its names, interned, and
// which values are numbers), kept once for all lists of that shape, and the values: texts as
// their bytes, plain decimals ("346.0", "-12", "0.25") as the numbers they spell, from which
// the same text is written again. Reads like a TParameters that is handed over by value:
// iteration gives TParameter copies, and the list converts to and from TParameters.
class TEventParameters {
public:
    // Builds one list entry by entry, encoding and storing it once at the end.
    class TBuilder {
    public:
        TBuilder();
        ~TBuilder();
        TBuilder(const TBuilder&) = delete;
        TBuilder& operator=(const TBuilder&) = delete;
        void Add(std::string_view name, std::string_view value);
        // The list so far; the builder is empty afterwards.
        TEventParameters Take();
        void Clear();

    private:
        struct TState;
        std::unique_ptr<TState> state_;
    };

    class const_iterator {
    public:
        using value_type = TParameter;
        using difference_type = std::ptrdiff_t;
        using reference = TParameter;
        using pointer = void;
        using iterator_category = std::input_iterator_tag;
        const_iterator() = default;
        TParameter operator*() const;
        const_iterator& operator++();
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }

    private:
        friend class TEventParameters;
        const unsigned char* shape_ = nullptr;   // the next entry's name and kind
        const unsigned char* values_ = nullptr;  // its value
        std::size_t index_ = 0;
    };

    TEventParameters() = default;
    explicit TEventParameters(const TParameters& list);
    explicit TEventParameters(std::initializer_list<TParameter> list);
    TEventParameters(const TEventParameters& other);
    TEventParameters(TEventParameters&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    TEventParameters& operator=(const TEventParameters& other);
    TEventParameters& operator=(TEventParameters&& other) noexcept;
    TEventParameters& operator=(const TParameters& list);
    TEventParameters& operator=(std::initializer_list<TParameter> list);
    ~TEventParameters();

    std::size_t size() const;
    bool empty() const { return data_ == nullptr; }
    void clear();
    // Appends an entry (the whole block is rewritten: fill many at once with TBuilder).
    void push_back(const TParameter& parameter) { Add(parameter.Name, parameter.Value); }
    void Add(std::string_view name, std::string_view value);

    // Index of the first entry whose name equals prefix + name without regard to letter case;
    // -1 when none.
    int Find(std::string_view name, TPrefix prefix = {}) const;
    std::string_view Name(std::size_t index) const;
    std::string Value(std::size_t index) const;
    void SetValue(std::size_t index, std::string_view value);
    TParameter operator[](std::size_t index) const;
    // ReadText, ReadTextOr, ReadFloat, ReadInt and ReadHex of this list.
    bool ReadText(std::string_view name, std::string& text, TPrefix prefix = {}) const;
    std::string ReadTextOr(std::string_view name, std::string_view fallback, TPrefix prefix = {}) const;
    bool ReadFloat(std::string_view name, float& value, TPrefix prefix = {}) const;
    bool ReadInt(std::string_view name, int32_t& value, TPrefix prefix = {}) const;
    bool ReadHex(std::string_view name, uint32_t& value, TPrefix prefix = {}) const;

    const_iterator begin() const;
    const_iterator end() const;
    // f(name, value) for every entry in order; value is valid during the call only.
    template <typename F>
    void ForEach(F&& f) const
    {
        using Fn = std::remove_reference_t<F>;
        Visit([](void* context, std::string_view name,
                 std::string_view value) { (*static_cast<Fn*>(context))(name, value); },
              const_cast<void*>(static_cast<const void*>(&f)));
    }

    TParameters List() const;
    operator TParameters() const { return List(); }

    friend bool operator==(const TEventParameters& a, const TEventParameters& b);
    friend bool operator==(const TEventParameters& a, const TParameters& b);

private:
    using TVisitor = void (*)(void*, std::string_view, std::string_view);
    void Visit(TVisitor visitor, void* context) const;
    void Assign(const TParameter* first, std::size_t count);
    unsigned char* data_ = nullptr;  // null: no entries
};

struct TEvent {
    int32_t Type = 0;  // index into the container's types
    int32_t Time = 0;  // milliseconds, or frames when the container's TimeInFrames
    TEventText Text;
    TEventParameters Parameters;
    // Many small events: kept in pools of their size rather than one allocation each.
    static void* operator new(std::size_t bytes);
    static void operator delete(void* event, std::size_t bytes);
};
// Events are owned by their container; the list is kept sorted by Time.
using TEvents = std::vector<std::unique_ptr<TEvent>>;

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

// The same readers for an event's parameters (templates only so that a braced list still
// means a TParameters). Its entries are no TParameter objects: Find gives the index.
template <typename List>
concept EventParameterList = std::same_as<List, TEventParameters>;
template <EventParameterList List>
const TParameter* FindParameter(const List& list, std::string_view name, TPrefix prefix = {}) = delete;
template <EventParameterList List>
bool ReadText(const List& list, std::string_view name, std::string& text, TPrefix prefix = {})
{
    return list.ReadText(name, text, prefix);
}
template <EventParameterList List>
std::string ReadTextOr(const List& list, std::string_view name, std::string_view fallback, TPrefix prefix = {})
{
    return list.ReadTextOr(name, fallback, prefix);
}
template <EventParameterList List>
bool ReadFloat(const List& list, std::string_view name, float& value, TPrefix prefix = {})
{
    return list.ReadFloat(name, value, prefix);
}
template <EventParameterList List>
bool ReadInt(const List& list, std::string_view name, int32_t& value, TPrefix prefix = {})
{
    return list.ReadInt(name, value, prefix);
}
template <EventParameterList List>
bool ReadHex(const List& list, std::string_view name, uint32_t& value, TPrefix prefix = {})
{
    return list.ReadHex(name, value, prefix);
}

}  // namespace ee

using ee::TParameters;
using ee::FindParameter;
using ee::ReadFloat;
using ee::ReadHex;
using ee::ReadInt;
using ee::ReadText;
using ee::ReadTextOr;
