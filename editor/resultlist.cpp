/*
 * Reads result lists from text, writes them back and puts their decisions into a document. Read
 * cuts the text into lines and gives each to ReadLine, which passes over lines that are no output
 * fact and parses the others with a small cursor, TFactReader. Save works on ready-made lines and
 * does not look into them.
 */
#include "editor/resultlist.h"

#include <algorithm>

#include "events/impexp.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <string>

#include "platform/exception.h"

namespace {

constexpr std::string_view kOutputFact = "event_output(";

// A cursor over text it does not own, so the text must outlive it. A method that returns false may
// have moved the cursor already, so the caller gives up on the line and tries no other reading.
// Take is milder: on a mismatch it has passed over blanks only, which lets ReadLine use it to test
// for an optional character.
class TFactReader {
public:
    explicit TFactReader(std::string_view text) : text_(text) {}

    void Blanks()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
    }
    bool Take(char c)
    {
        Blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool AtEnd()
    {
        Blanks();
        return pos_ == text_.size();
    }
    bool Integer(int32_t& value)
    {
        Blanks();
        const size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-')
            ++pos_;
        int64_t number = 0;
        size_t digits = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            number = number * 10 + (text_[pos_] - '0');
            // Checked at each digit, so the 64-bit number cannot overflow however long the text
            // is. The bound lets 2147483648 through because a minus sign makes it the smallest
            // int32_t; without the sign the range check below turns it down.
            if (number > INT32_MAX + int64_t(1))
                return false;
            ++pos_;
            ++digits;
        }
        if (digits == 0)
            return false;
        if (text_[start] == '-')
            number = -number;
        if (number < INT32_MIN || number > INT32_MAX)
            return false;
        value = static_cast<int32_t>(number);
        return true;
    }
    // A term as the facts write it: a quoted atom with Prolog's escapes, or a bare text up to
    // the next "," or ")".
    bool Term(std::string& out)
    {
        Blanks();
        out.clear();
        if (pos_ < text_.size() && text_[pos_] == '\'')
            return Quoted(out);
        const size_t start = pos_;
        // An opening parenthesis or a quote ends a bare term too, so for "f(x)" the term is "f"
        // and the caller then fails on the "(".
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != ')' &&
               text_[pos_] != '(' && text_[pos_] != '\'')
            ++pos_;
        size_t end = pos_;
        while (end > start && (text_[end - 1] == ' ' || text_[end - 1] == '\t'))
            --end;
        if (end == start)
            return false;
        out.assign(text_.substr(start, end - start));
        return true;
    }

private:
    // Starts on the opening quote and leaves the cursor behind the closing one. A doubled quote
    // stands for one, so 'it''s' reads as it's. Text that ends before the closing quote fails.
    bool Quoted(std::string& out)
    {
        ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '\'') {
                if (pos_ < text_.size() && text_[pos_] == '\'') {
                    out += '\'';
                    ++pos_;
                    continue;
                }
                return true;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size())
                return false;
            const char e = text_[pos_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
            case 'x': {
                const bool hex = e == 'x';
                // An octal code has no letter in front: the character just read is its first
                // digit, so it is given back for the loop.
                if (!hex)
                    --pos_;
                unsigned value = 0;
                size_t digits = 0;
                // Eight hex digits fill 32 bits; more could wrap value round to a small number
                // that passes the check below.
                while (pos_ < text_.size() && digits < 8) {
                    const char d = text_[pos_];
                    int v = -1;
                    if (d >= '0' && d <= '7') v = d - '0';
                    else if (hex && d >= '8' && d <= '9') v = d - '0';
                    else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                    else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                    if (v < 0)
                        break;
                    value = value * (hex ? 16 : 8) + unsigned(v);
                    ++pos_;
                    ++digits;
                }
                if (digits == 0 || pos_ >= text_.size() || text_[pos_] != '\\' || value > 0xFF)
                    return false;
                ++pos_;
                out += static_cast<char>(value);
                break;
            }
            case '\n': break;  // a continued line
            default: out += e; break;  // \\ \' \" \`
            }
        }
        return false;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

// Writes to decision only when it returns TLine::Decision; the parse goes into a local first, so a
// malformed line leaves the caller's value as it was.
TResultList::TLine TResultList::ReadLine(std::string_view line, TDecision& decision)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    if (line.substr(0, kOutputFact.size()) != kOutputFact)
        return TLine::Other;
    TFactReader reader(line.substr(kOutputFact.size()));
    TDecision result;
    bool ok = reader.Integer(result.Time) && reader.Take(',') && reader.Take('[');
    // "[]" is accepted and gives a decision without parameters. Otherwise a pair must follow the
    // bracket and each comma, so "[(a, 1),]" is malformed.
    if (ok && !reader.Take(']')) {
        for (;;) {
            ee::TParameter pair;
            if (!(reader.Take('(') && reader.Term(pair.Name) && reader.Take(',') && reader.Term(pair.Value) &&
                  reader.Take(')'))) {
                ok = false;
                break;
            }
            result.Output.push_back(std::move(pair));
            if (reader.Take(']'))
                break;
            if (!reader.Take(',')) {
                ok = false;
                break;
            }
        }
    }
    if (!(ok && reader.Take(')') && reader.Take('.') && reader.AtEnd()))
        return TLine::Malformed;
    decision = std::move(result);
    return TLine::Decision;
}

std::vector<TResultList::TDecision> TResultList::Read(std::string_view text)
{
    std::vector<TDecision> decisions;
    size_t line_number = 0;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        // The last line may lack its line break: eol is then npos, line is the whole rest and the
        // loop ends.
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        ++line_number;
        TDecision decision;
        switch (ReadLine(line, decision)) {
        case TLine::Other: break;
        case TLine::Decision: decisions.push_back(std::move(decision)); break;
        case TLine::Malformed: throw TError("line " + std::to_string(line_number) + ": not an Output fact");
        }
    }
    // A saved list has the newest first; one whose ends share a time stays in its order.
    if (decisions.size() > 1 && decisions.front().Time > decisions.back().Time)
        std::reverse(decisions.begin(), decisions.end());
    return decisions;
}

bool TResultList::Save(const std::string& path, const std::deque<std::string>& lines)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines)
        out << line << '\n';
    // Closing flushes what is still buffered, so a failure there also shows in the stream state
    // returned below.
    out.close();
    return bool(out);
}

// The document owns its events through unique_ptr, so pointers to the removed ones are invalid
// afterwards. The decisions are added in the order given.
void TResultList::ReplaceOutputs(TImpExp& document, const std::vector<TDecision>& decisions)
{
    const int32_t output = document.EventTypeFor("Output");
    document.events.erase(std::remove_if(document.events.begin(), document.events.end(),
                                         [&](const std::unique_ptr<ee::TEvent>& event) { return event->Type == output; }),
                          document.events.end());
    for (const TDecision& decision : decisions)
        document.AddEvent(decision.Time, "Output", decision.Output);
}
