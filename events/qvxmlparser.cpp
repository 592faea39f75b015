/*
 * Turns the text of event-server answers into a store of triples that can be looked up by object,
 * attribute and value. Append keeps the raw text, makes sure a lower-cased form is read, cuts it
 * into tags with NextTag and takes the fields out with AttributeValue. The searches and the
 * lower-casing share TQuoteState::Step, which has to see the bytes in order, once each, to know
 * what is quoted. Three hash indexes hold positions in Triples, so they stay valid only while
 * stored triples are neither moved nor removed; FindTriple picks the index that fits the filled
 * criteria, or scans.
 */
#include "events/qvxmlparser.h"

namespace {

using QuoteState = QvXMLParser::TQuoteState;

// Search continued with a state that holds for position from.
size_t SearchOn(std::string_view text, std::string_view piece, size_t from, QuoteState& state)
{
    // An empty piece would otherwise compare equal at the first plain character.
    if (piece.empty()) return std::string_view::npos;
    for (size_t i = from; i < text.size(); ++i) {
        // Step runs for every byte, matching or not. On a hit the state has already moved over
        // position i, so a caller may go on with the same state from i + 1, as NextTag does.
        if (!state.Step(static_cast<unsigned char>(text[i]))) continue;
        // Later positions leave even less room, so the search can end here.
        if (i + piece.size() > text.size()) return std::string_view::npos;
        if (text.compare(i, piece.size(), piece) == 0) return i;
    }
    return std::string_view::npos;
}

bool IsNameChar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_' || c == ':' || c == '?' || c == '!';
}

// The hash of the first parts (1 to 3) of a triple. The indexes keep only hashes, not copies
// of the texts: a flooded answer costs a few words a triple there.
uint64_t Hash(int parts, const std::string& object, const std::string& attribute = {},
              const std::string& value = {})
{
    // Texts that differ may share a hash, so a hit counts only after Matches has compared the
    // strings. Storing and looking up must use the same number of parts.
    uint64_t hash = std::hash<std::string>{}(object);
    auto mix = [&](const std::string& part) {
        hash ^= std::hash<std::string>{}(part) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    };
    if (parts > 1) mix(attribute);
    if (parts > 2) mix(value);
    return hash;
}

bool Matches(const tagTimedTriple& stored, int parts, const std::string& object,
             const std::string& attribute, const std::string& value)
{
    return stored.Object == object && (parts < 2 || stored.Attribute == attribute) &&
           (parts < 3 || stored.Value == value);
}

}  // namespace

bool QvXMLParser::TQuoteState::Step(unsigned char c)
{
    // The escaped character is used up here before it is examined, so a backslash followed by a
    // double quote leaves InQuote as it was, and of two backslashes the second escapes nothing.
    if (Escaped) {
        Escaped = false;
        return false;
    }
    if (c == '\\') {
        Escaped = true;
        return false;
    }
    if (c == '"') {
        InQuote = !InQuote;
        return false;
    }
    return !InQuote && c > ' ';
}

void QvXMLParser::LowerCase(std::string& text)
{
    TQuoteState state;
    LowerCase(text, 0, state);
}

void QvXMLParser::LowerCase(std::string& text, size_t from, TQuoteState& state)
{
    for (size_t i = from; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Step must stay first in the condition: behind the range test it would miss quotes and
        // backslashes, and the state would go wrong.
        if (state.Step(byte) && byte >= 'A' && byte <= 'Z')
            text[i] = static_cast<char>(byte - 'A' + 'a');
    }
}

size_t QvXMLParser::Search(std::string_view text, std::string_view piece, size_t from)
{
    QuoteState state;
    // Replays the state up to from, so a call costs the whole prefix; NextTag avoids this by
    // carrying its state along.
    for (size_t i = 0; i < from && i < text.size(); ++i) state.Step(static_cast<unsigned char>(text[i]));
    return SearchOn(text, piece, from, state);
}

std::string QvXMLParser::NextTag(std::string_view text, size_t& pos)
{
    if (pos >= text.size()) return {};
    const std::string_view rest = text.substr(pos);
    QuoteState state;
    const size_t open = SearchOn(rest, "<", 0, state);
    if (open == std::string_view::npos) return {};
    // Continues with the state left by the first search, so a closing bracket inside a quoted
    // value does not end the tag.
    const size_t close = SearchOn(rest, ">", open + 1, state);
    if (close == std::string_view::npos) return {};
    // close counts from the old pos, as rest starts there: with pos 10 and close 7 the next call
    // starts at 18.
    pos += close + 1;
    return std::string(rest.substr(open, close - open + 1));
}

std::string QvXMLParser::TagName(std::string_view tag)
{
    size_t start = 0;
    while (start < tag.size() && !IsNameChar(static_cast<unsigned char>(tag[start]))) ++start;
    size_t end = start;
    while (end < tag.size() && IsNameChar(static_cast<unsigned char>(tag[end]))) ++end;
    return std::string(tag.substr(start, end - start));
}

std::string QvXMLParser::AttributeValue(std::string_view tag, std::string_view attribute)
{
    const size_t end = Search(tag, ">");
    const std::string_view inside = tag.substr(0, end);  // npos: the whole tag
    const size_t at = Search(inside, attribute);
    if (at == std::string_view::npos) return {};
    const size_t open = inside.find('"', at + attribute.size());
    if (open == std::string_view::npos) return {};
    std::string value;
    for (size_t i = open + 1; i < inside.size(); ++i) {
        const char c = inside[i];
        if (c == '"') break;
        value += c;
        // The escaped character is copied together with its backslash, so an escaped quote never
        // reaches the test that ends the value.
        if (c == '\\' && i + 1 < inside.size()) value += inside[++i];
    }
    return value;
}

void TTimedTriples::Append(const std::string& text) { Append(std::string(text)); }

void TTimedTriples::Append(std::string&& text)
{
    // Marks where the new text begins, so that triples of earlier calls are not read again.
    const size_t start = Buffer.size();
    if (Buffer.empty())
        Buffer = std::move(text);
    else
        Buffer += text;
    // An answer of the client is lower-cased already: it is read where it is kept.
    std::string_view lowered(Buffer.data() + start, Buffer.size() - start);
    std::string copy;
    QvXMLParser::TQuoteState state;
    // Looks for the first letter that LowerCase would change; only then is a copy made, and Buffer
    // keeps the text as handed over.
    for (const char c : lowered) {
        const auto byte = static_cast<unsigned char>(c);
        if (state.Step(byte) && byte >= 'A' && byte <= 'Z') {
            copy.assign(lowered);
            QvXMLParser::LowerCase(copy);
            lowered = copy;
            break;
        }
    }
    // Room for every triple at once: growing by doubling would hold two arrays at the end.
    size_t tags = 0;
    // This count only sizes the reservation; it may include duplicates and matches inside quotes,
    // which NextTag and the check below sort out.
    for (size_t at = lowered.find("<timedtriple"); at != std::string_view::npos;
         at = lowered.find("<timedtriple", at + 1))
        ++tags;
    Triples.reserve(Triples.size() + tags);
    size_t pos = 0;
    for (std::string tag = QvXMLParser::NextTag(lowered, pos); !tag.empty();
         tag = QvXMLParser::NextTag(lowered, pos)) {
        if (QvXMLParser::TagName(tag) != "timedtriple") continue;
        tagTimedTriple triple;
        triple.Time = QvXMLParser::AttributeValue(tag, "time=");
        triple.Object = QvXMLParser::AttributeValue(tag, "object=");
        triple.Attribute = QvXMLParser::AttributeValue(tag, "attribute=");
        triple.Value = QvXMLParser::AttributeValue(tag, "value=");
        const uint64_t whole = Hash(3, triple.Object, triple.Attribute, triple.Value);
        // Time is not compared: the same object, attribute and value at a later time is dropped.
        if (Lookup(first_of_triple_, whole, 3, triple.Object, triple.Attribute, triple.Value) !=
            kNone)
            continue;
        const size_t index = Triples.size();
        first_of_triple_.emplace(whole, index);
        const uint64_t pair = Hash(2, triple.Object, triple.Attribute);
        // Only the first triple of a pair is indexed: after A/x=1 and A/x=2 both are stored, but a
        // search for A and x without a value gives 1. Each index is searched before index is added
        // to it, because Lookup reads Triples at that position and the triple is pushed only at
        // the end.
        if (Lookup(first_of_pair_, pair, 2, triple.Object, triple.Attribute, {}) == kNone)
            first_of_pair_.emplace(pair, index);
        const uint64_t object = Hash(1, triple.Object);
        if (Lookup(first_of_object_, object, 1, triple.Object, {}, {}) == kNone)
            first_of_object_.emplace(object, index);
        triple.Text = std::move(tag);
        Triples.push_back(std::move(triple));
    }
}

bool TTimedTriples::FindTriple(tagTimedTriple& triple, const std::string& object,
                               const std::string& attribute, const std::string& value) const
{
    if (object.empty() && attribute.empty() && value.empty()) return false;
    const TIndex* index = nullptr;
    int parts = 0;
    if (!object.empty() && !attribute.empty() && !value.empty()) {
        index = &first_of_triple_;
        parts = 3;
    } else if (!object.empty() && !attribute.empty()) {
        index = &first_of_pair_;
        parts = 2;
    } else if (!object.empty() && attribute.empty() && value.empty()) {
        // Object with value but no attribute fits no index and falls through to the scan, as do
        // criteria without an object.
        index = &first_of_object_;
        parts = 1;
    }
    if (index != nullptr) {
        const size_t found = Lookup(*index, Hash(parts, object, attribute, value), parts, object,
                                    attribute, value);
        if (found == kNone) return false;
        triple = Triples[found];
        return true;
    }
    // Scanning in arrival order gives the earliest match, the same rule the indexes follow. On
    // failure triple is left untouched.
    for (const tagTimedTriple& stored : Triples) {
        if ((object.empty() || stored.Object == object) &&
            (attribute.empty() || stored.Attribute == attribute) &&
            (value.empty() || stored.Value == value)) {
            triple = stored;
            return true;
        }
    }
    return false;
}

size_t TTimedTriples::Lookup(const TIndex& index, uint64_t hash, int parts,
                             const std::string& object, const std::string& attribute,
                             const std::string& value) const
{
    // Entries of one hash are in insertion order only per key; the first stored triple that
    // matches is the earliest index among them.
    size_t first = kNone;
    const auto [from, to] = index.equal_range(hash);
    for (auto it = from; it != to; ++it)
        if (it->second < first && Matches(Triples[it->second], parts, object, attribute, value))
            first = it->second;
    return first;
}

// The indexes must be emptied along with Triples; a leftover position would make Lookup read past
// the end of the vector.
void TTimedTriples::Clear()
{
    Triples.clear();
    Buffer.clear();
    first_of_object_.clear();
    first_of_pair_.clear();
    first_of_triple_.clear();
}
