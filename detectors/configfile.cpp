/*
 * Reads a text of keys and values into a map and converts the values on request. Both constructors
 * store the three marks before they call Read, which depends on them. The typed readers share one
 * pattern: a missing key or an unusable value yields the caller's fallback, never an exception of
 * their own.
 */
#include "detectors/configfile.h"

#include <cmath>
#include <fstream>

#include "platform/convert.h"

namespace {

const char* const kBlanks = " \t\n\v\r\f";

std::string Trimmed(const std::string& text)
{
    const std::string::size_type first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    const std::string::size_type last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// An empty mark would match everywhere; it marks nothing instead.
bool Holds(const std::string& line, const std::string& mark)
{
    return !mark.empty() && line.find(mark) != std::string::npos;
}

}  // namespace

ConfigFile::ConfigFile(const std::string& filename, const std::string& separator,
                       const std::string& comment, const std::string& sentry)
    : separator_(separator), comment_(comment), sentry_(sentry)
{
    std::ifstream in(filename, std::ios::binary);
    if (!in)
        throw file_not_found(filename);
    Read(in);
}

ConfigFile::ConfigFile(std::istream& in, const std::string& separator, const std::string& comment,
                       const std::string& sentry)
    : separator_(separator), comment_(comment), sentry_(sentry)
{
    Read(in);
}

void ConfigFile::Read(std::istream& in)
{
    const auto dropComment = [this](std::string& line) {
        if (!comment_.empty()) {
            const std::string::size_type at = line.find(comment_);
            if (at != std::string::npos)
                line.erase(at);
        }
    };

    std::string line;
    bool pending = false;  // line holds a line already read that ended the previous value
    // A pending line must not be overwritten by getline, or the key that ended the previous value
    // would be lost.
    while (pending || std::getline(in, line)) {
        pending = false;
        dropComment(line);
        if (Holds(line, sentry_))
            return;
        if (separator_.empty())
            continue;
        const std::string::size_type at = line.find(separator_);
        if (at == std::string::npos)
            continue;
        const std::string key = Trimmed(line.substr(0, at));
        // Only the first separator splits: "a = b = c" gives key "a" and value "b = c".
        std::string value = line.substr(at + separator_.size());

        std::string next;
        while (std::getline(in, next)) {
            // Tested before the comment is dropped, so a blank line ends the value while a line
            // holding only a comment is passed over.
            if (Trimmed(next).empty())
                break;
            dropComment(next);
            if (Holds(next, separator_) || Holds(next, sentry_)) {
                line = next;
                pending = true;
                break;
            }
            // Inner blanks survive: "a = 1", then "  2 # x", then "b = 3" stores "1", a line feed
            // and "  2" under "a", and leaves "b = 3" pending.
            if (!Trimmed(next).empty())
                value += "\n" + next;
        }
        contents_[key] = Trimmed(value);
    }
}

bool ConfigFile::KeyExists(const std::string& key) const { return contents_.count(key) != 0; }

std::string ConfigFile::ReadString(const std::string& key, const std::string& fallback) const
{
    const auto found = contents_.find(key);
    return found == contents_.end() ? fallback : found->second;
}

double ConfigFile::ReadFloat(const std::string& key, double fallback) const
{
    const auto found = contents_.find(key);
    double value = 0.0;
    if (found == contents_.end() || !platform::TryStrToFloat(found->second, value))
        return fallback;
    return value;
}

int32_t ConfigFile::ReadInt(const std::string& key, int32_t fallback) const
{
    const auto found = contents_.find(key);
    double value = 0.0;
    if (found == contents_.end() || !platform::TryStrToFloat(found->second, value))
        return fallback;
    // Truncation precedes the range test, so 2147483647.9 is still accepted. The negated test also
    // turns NaN away, and the cast below is defined only for values in range.
    value = std::trunc(value);
    if (!(value >= -2147483648.0 && value <= 2147483647.0))
        return fallback;
    return int32_t(value);
}
