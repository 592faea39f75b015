#pragma once
// The tolerant tag reader used on event-server answers, and the store of timed triples the
// answer is turned into.
//
// Reading rules shared by both: a double quote opens or closes a quoted value; a backslash
// (inside or outside quotes) makes the next character ordinary. Outside quoted values text is
// read without regard to letter case; quoted values keep theirs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What ReadAnswer makes of an answer: the text that follows its two header tags.
class QvXMLParser {
public:
    // The quote state at one position of a text, for readers that go through it in pieces.
    struct TQuoteState {
        bool InQuote = false;
        bool Escaped = false;  // the previous character was a backslash

        // Moves over c; true when c is plain: outside quotes, above the blank, not a quote or
        // backslash and not escaped. Only plain characters are lower-cased, and only at plain
        // characters may a searched piece start.
        bool Step(unsigned char c);
    };

    std::string Text;    // everything after the "updates" tag
    std::string Second;  // kept for the answer layout; always empty

    // Lower-cases, in place, every character outside quoted values that is above the blank,
    // is not a backslash or double quote and does not follow a backslash.
    static void LowerCase(std::string& text);
    // The same from position from on, with state holding for from; state ends at the end.
    static void LowerCase(std::string& text, size_t from, TQuoteState& state);

    // The first position at or after from where piece starts, considering only positions
    // outside quoted values that hold a character LowerCase would touch; npos when none (also
    // when piece would run past the end). Quote state is counted from the start of text.
    static size_t Search(std::string_view text, std::string_view piece, size_t from = 0);

    // Takes the next tag ("<" up to the first ">" after it, both found by Search) starting at
    // pos and moves pos past its ">". Empty, with pos unchanged, when no such pair is left.
    // pos must be 0 or a position a previous call left (quote state is clean there).
    static std::string NextTag(std::string_view text, size_t& pos);

    // Name characters are letters, digits and . - _ : ? !; the name is the first run of them.
    static std::string TagName(std::string_view tag);

    // The text between the double quotes that follow attribute (such as "time=") inside the
    // tag up to its first ">"; backslashes and what they escape are kept. Empty when missing.
    static std::string AttributeValue(std::string_view tag, std::string_view attribute);
};

// One triple as received.
struct tagTimedTriple {
    std::string Time;
    std::string Object;
    std::string Attribute;
    std::string Value;
    std::string Text;  // the whole tag it came from (lower-cased outside quotes)
};
using TTripleVector = std::vector<tagTimedTriple>;

// Triples in arrival order; a triple equal in object, attribute and value to a stored one is
// dropped, so the stored one keeps its time.
class TTimedTriples {
public:
    TTripleVector Triples;
    std::string Buffer;  // everything handed to Append, as handed

    // Adds text to Buffer, then reads the "timedtriple" tags of text (not of the whole
    // buffer); other tags are ignored. A tag cut at the end of text is not read.
    void Append(const std::string& text);
    void Append(std::string&& text);

    // The first triple whose object, attribute and value equal (byte for byte) each of the
    // criteria that is not empty. False when none matches or when all three are empty.
    bool FindTriple(tagTimedTriple& triple, const std::string& object,
                    const std::string& attribute, const std::string& value) const;

    // Empties the store.
    void Clear();

private:
    // First triple of each (object) and (object, attribute), and every (object, attribute,
    // value), by the hash of those parts, so that reading a large document stays linear.
    using TIndex = std::unordered_multimap<uint64_t, size_t>;
    static constexpr size_t kNone = static_cast<size_t>(-1);
    // The first stored triple of that hash whose first parts equal the texts; kNone.
    size_t Lookup(const TIndex& index, uint64_t hash, int parts, const std::string& object,
                  const std::string& attribute, const std::string& value) const;
    TIndex first_of_object_;
    TIndex first_of_pair_;
    TIndex first_of_triple_;
};
