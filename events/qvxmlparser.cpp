#include "events/qvxmlparser.h"

namespace {

using QuoteState = QvXMLParser::TQuoteState;

// Search continued with a state that holds for position from.
size_t SearchOn(std::string_view text, std::string_view piece, size_t from, QuoteState& state)
{
    if (piece.empty()) return std::string_view::npos;
    for (size_t i = from; i < text.size(); ++i) {
        if (!state.Step(static_cast<unsigned char>(text[i]))) continue;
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

// A key that keeps its parts apart whatever bytes they hold.
std::string Key(const std::string& a, const std::string& b = {}, const std::string& c = {})
{
    std::string key = std::to_string(a.size());
    key += ':';
    key += a;
    key += std::to_string(b.size());
    key += ':';
    key += b;
    key += c;
    return key;
}

}  // namespace

bool QvXMLParser::TQuoteState::Step(unsigned char c)
{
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
        if (state.Step(byte) && byte >= 'A' && byte <= 'Z')
            text[i] = static_cast<char>(byte - 'A' + 'a');
    }
}

size_t QvXMLParser::Search(std::string_view text, std::string_view piece, size_t from)
{
    QuoteState state;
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
    const size_t close = SearchOn(rest, ">", open + 1, state);
    if (close == std::string_view::npos) return {};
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
        if (c == '\\' && i + 1 < inside.size()) value += inside[++i];
    }
    return value;
}

void TTimedTriples::Append(const std::string& text)
{
    Buffer += text;
    std::string lowered = text;
    QvXMLParser::LowerCase(lowered);
    size_t pos = 0;
    for (std::string tag = QvXMLParser::NextTag(lowered, pos); !tag.empty();
         tag = QvXMLParser::NextTag(lowered, pos)) {
        if (QvXMLParser::TagName(tag) != "timedtriple") continue;
        tagTimedTriple triple;
        triple.Time = QvXMLParser::AttributeValue(tag, "time=");
        triple.Object = QvXMLParser::AttributeValue(tag, "object=");
        triple.Attribute = QvXMLParser::AttributeValue(tag, "attribute=");
        triple.Value = QvXMLParser::AttributeValue(tag, "value=");
        if (first_of_triple_.count(Key(triple.Object, triple.Attribute, triple.Value)) != 0)
            continue;
        const size_t index = Triples.size();
        first_of_triple_.emplace(Key(triple.Object, triple.Attribute, triple.Value), index);
        first_of_pair_.emplace(Key(triple.Object, triple.Attribute), index);
        first_of_object_.emplace(Key(triple.Object), index);
        triple.Text = std::move(tag);
        Triples.push_back(std::move(triple));
    }
}

bool TTimedTriples::FindTriple(tagTimedTriple& triple, const std::string& object,
                               const std::string& attribute, const std::string& value) const
{
    if (object.empty() && attribute.empty() && value.empty()) return false;
    const std::unordered_map<std::string, size_t>* index = nullptr;
    std::string key;
    if (!object.empty() && !attribute.empty() && !value.empty()) {
        index = &first_of_triple_;
        key = Key(object, attribute, value);
    } else if (!object.empty() && !attribute.empty()) {
        index = &first_of_pair_;
        key = Key(object, attribute);
    } else if (!object.empty() && attribute.empty() && value.empty()) {
        index = &first_of_object_;
        key = Key(object);
    }
    if (index != nullptr) {
        auto it = index->find(key);
        if (it == index->end()) return false;
        triple = Triples[it->second];
        return true;
    }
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

void TTimedTriples::Clear()
{
    Triples.clear();
    Buffer.clear();
    first_of_object_.clear();
    first_of_pair_.clear();
    first_of_triple_.clear();
}
