/*
 * Reads and edits INI text while keeping the lines it does not touch. The text is split into a
 * list of lines that hold their raw text beside the parsed name and value, so lookups work on the
 * parsed part and output on the raw one. A read loads and parses the whole file, then searches the
 * list. A write loads it, changes the list in memory and stores the result, so nothing is cached
 * between calls. Removals that find nothing return before storing.
 */
#include "platform/inifile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/convert.h"
#include "platform/exception.h"
#include "platform/regularfile.h"
#include "platform/textcase.h"

namespace platform {
namespace {

// A carriage return is not a blank, so a stray one left in a line stays part of its name or value.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result points into text and copies nothing, so it is usable only while the caller's
// characters live.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

TIniText::TIniText(std::string_view text)
{
    if (text.empty())
        return;
    // The first line decides the end given to lines added later: "a=1\r\nb=2" has its first \n at
    // 4 with \r before it, so added lines end in \r\n.
    const size_t first_end = text.find('\n');
    if (first_end != std::string_view::npos && first_end > 0 && text[first_end - 1] == '\r')
        line_end_ = "\r\n";
    final_line_end_ = text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        const bool ended = end < text.size();
        // A carriage return that ends the file is the rest of a line end, not text.
        const bool crlf = !line.empty() && line.back() == '\r' && (ended || end == text.size());
        if (crlf)
            line.remove_suffix(1);
        lines_.push_back(Parse(std::string(line)));
        // Each line keeps its own end, so a stray carriage return stays part of its line.
        if (ended || crlf)
            lines_.back().end = crlf ? "\r\n" : "\n";
        if (!ended && crlf)
            final_line_end_ = true;
        // When the text ends with a line break, start now equals its size and the loop stops. No
        // empty extra line is stored; final_line_end_ remembers the break.
        start = end + 1;
    }
}

// Blank lines, comments, lines without "=" and lines with no name before it stay Other: lookups
// pass over them, but Text still writes them out.
TIniText::TLine TIniText::Parse(std::string text)
{
    TLine line;
    line.text = std::move(text);
    // Views line.text and not the parameter, which has just been moved from.
    const std::string_view body = Trim(line.text);
    if (body.empty() || body.front() == ';' || body.front() == '#')
        return line;
    if (body.front() == '[') {
        const size_t close = body.find(']');
        line.kind = TLine::Section;
        // For "[ Form ]" close is 7, so the six characters after the bracket are taken and trimmed
        // to "Form". Anything behind "]" is ignored; without a "]" the rest of the line is the
        // name.
        line.name = std::string(Trim(body.substr(1, close == std::string_view::npos ? body.npos : close - 1)));
        return line;
    }
    // Only the first "=" splits the line: "a=b=c" gives the name "a" and the value "b=c".
    const size_t equals = body.find('=');
    if (equals == std::string_view::npos)
        return line;
    const std::string_view name = Trim(body.substr(0, equals));
    if (name.empty())
        return line;
    line.kind = TLine::Key;
    line.name = std::string(name);
    line.value = std::string(Trim(body.substr(equals + 1)));
    return line;
}

long TIniText::FindSection(std::string_view section) const
{
    const std::string_view wanted = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == TLine::Section && AnsiSameText(lines_[i].name, wanted))
            return long(i);
    return -1;
}

size_t TIniText::SectionEnd(size_t header) const
{
    size_t i = header + 1;
    while (i < lines_.size() && lines_[i].kind != TLine::Section)
        ++i;
    return i;
}

// Searches only the first section of that name, so a key that stands just in a later section of
// the same name is not found. Lines above the first header belong to no section and are not
// reached.
long TIniText::FindKey(std::string_view section, std::string_view key) const
{
    const long header = FindSection(section);
    if (header < 0)
        return -1;
    const std::string_view wanted = Trim(key);
    const size_t end = SectionEnd(size_t(header));
    for (size_t i = size_t(header) + 1; i < end; ++i)
        if (lines_[i].kind == TLine::Key && AnsiSameText(lines_[i].name, wanted))
            return long(i);
    return -1;
}

// value keeps its old content when the result is false.
bool TIniText::Find(std::string_view section, std::string_view key, std::string& value) const
{
    const long line = FindKey(section, key);
    if (line < 0)
        return false;
    value = lines_[size_t(line)].value;
    return true;
}

bool TIniText::SectionExists(std::string_view section) const { return FindSection(section) >= 0; }

// A key that occurs twice is listed twice, although Find returns only the first one's value.
std::vector<std::string> TIniText::Keys(std::string_view section) const
{
    std::vector<std::string> keys;
    const long header = FindSection(section);
    if (header < 0)
        return keys;
    const size_t end = SectionEnd(size_t(header));
    for (size_t i = size_t(header) + 1; i < end; ++i)
        if (lines_[i].kind == TLine::Key)
            keys.push_back(lines_[i].name);
    return keys;
}

void TIniText::Write(std::string_view section, std::string_view key, std::string_view value)
{
    // The line is built from the caller's spelling, so replacing a key also changes its letter
    // case and drops blanks around the old "=".
    std::string text = std::string(key) + "=" + std::string(value);
    const long existing = FindKey(section, key);
    if (existing >= 0) {
        // Taken out before the assignment, because Parse returns a line with an empty end. Without
        // this, a replaced line in a file of mixed line ends could change its end.
        std::string end = std::move(lines_[size_t(existing)].end);
        lines_[size_t(existing)] = Parse(std::move(text));
        lines_[size_t(existing)].end = std::move(end);
        return;
    }
    const long header = FindSection(section);
    if (header >= 0) {
        // After the section's last line that is not blank, so the blank line before the next
        // section stays where it is.
        size_t at = SectionEnd(size_t(header));
        // With the header at 0, keys at 1 and 2, a blank line at 3 and the next header at 4, at
        // goes from 4 to 3 and the key lands above the blank line. The lower bound keeps it below
        // its own header when the section is empty.
        while (at > size_t(header) + 1 && Trim(lines_[at - 1].text).empty())
            --at;
        lines_.insert(lines_.begin() + long(at), Parse(std::move(text)));
        return;
    }
    // A blank line sets the new section apart, unless the text is empty or already ends with one.
    if (!lines_.empty() && !Trim(lines_.back().text).empty())
        lines_.push_back(Parse(""));
    lines_.push_back(Parse("[" + std::string(section) + "]"));
    lines_.push_back(Parse(std::move(text)));
    final_line_end_ = true;
}

void TIniText::EraseSection(std::string_view section)
{
    // Erases every section of this name, not just the first; otherwise the next one would become
    // the one that lookups find. The search starts again each time because erasing shifts the
    // indexes.
    for (long header = FindSection(section); header >= 0; header = FindSection(section)) {
        const size_t end = SectionEnd(size_t(header));
        lines_.erase(lines_.begin() + header, lines_.begin() + long(end));
    }
}

void TIniText::DeleteKey(std::string_view section, std::string_view key)
{
    const long line = FindKey(section, key);
    if (line >= 0)
        lines_.erase(lines_.begin() + line);
}

// line_end_ is used only for lines without an end of their own, so a file with mixed line ends
// keeps them.
std::string TIniText::Text() const
{
    std::string text;
    for (size_t i = 0; i < lines_.size(); ++i) {
        text += lines_[i].text;
        // A last line that ended in the text it was read from keeps its end once the lines after
        // it are erased: without it, a carriage return before the end would end the file.
        if (i + 1 < lines_.size() || final_line_end_ || !lines_[i].end.empty())
            text += lines_[i].end.empty() ? line_end_ : lines_[i].end;
    }
    return text;
}

bool TIniText::IsValidSection(std::string_view section)
{
    return !Trim(section).empty() && section.find(']') == std::string_view::npos &&
           !HasLineBreak(section);
}

bool TIniText::IsValidKey(std::string_view key)
{
    const std::string_view name = Trim(key);
    // These are the cases Parse would read differently: the key "a=b" with value 1 would be
    // written as "a=b=1" and come back as key "a" with value "b=1".
    return !name.empty() && name.front() != '[' && name.front() != ';' && name.front() != '#' &&
           key.find('=') == std::string_view::npos && !HasLineBreak(key);
}

bool TIniText::IsValidValue(std::string_view value) { return !HasLineBreak(value); }

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {}

TIniText TIniFile::Load() const
{
    // Only a regular file: a FIFO would block the read, a device never end.
    const int fd = OpenRegularFile(path_);
    if (fd < 0)
        return TIniText();
    std::string text;
    char buffer[65536];
    for (;;) {
        // A read may return less than the buffer holds, so the loop goes on until 0 marks the end
        // of the file. An interrupting signal only repeats the call.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, size_t(got));
    }
    ::close(fd);
    return TIniText(text);
}

void TIniFile::Store(const TIniText& text)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path target = path_;
    struct stat link {};
    // lstat looks at the link itself where stat would follow it. The rename below would replace
    // the link, so target becomes the file behind it.
    if (::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // Only the user's own regular file is written through a link; anything else it points
        // to (a file of another user, a device, a folder, nothing) stays as it is.
        const fs::path resolved = fs::canonical(target, error);
        struct stat pointed {};
        if (error || ::stat(resolved.c_str(), &pointed) != 0 || !S_ISREG(pointed.st_mode) ||
            pointed.st_uid != ::geteuid())
            throw ENotSaved("Settings not saved: " + path_ +
                            " is a link to something other than a regular file of your own.");
        target = resolved;
    }
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        // The new file is renamed over the old one: a device or FIFO would be replaced.
        if (!S_ISREG(existing.st_mode))
            throw ENotSaved("Settings not saved: " + path_ + " is not a regular file.");
        // Renaming needs write permission only on the folder and would replace a read-only file.
        // The mode bits are tested too because access succeeds for root even when no write bit is
        // set.
        if ((existing.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)
            throw ENotSaved("Settings not saved: " + path_ + " is read-only.");
    }
    // Lies in the target's own folder, since a rename cannot cross file systems. The process id
    // keeps two programs from writing to the same temporary file.
    const fs::path temporary =
        target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + ".new");
    const std::string contents = text.Text();
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) {
            out << contents;
            // Closing flushes the buffer and sets the stream's fail state on an error, so the test
            // below covers late write errors as well as a failed open.
            out.close();
        }
        if (!out) {
            // A folder that takes no new file may still hold a writable file: write it in place.
            fs::remove(temporary, error);
            std::ofstream in_place(target, std::ios::binary | std::ios::trunc);
            in_place << contents;
            in_place.close();
            if (!in_place)
                throw Exception("Unable to write to " + path_);
            return;
        }
    }
    // A target that does not exist yet has no permissions to copy, and the new file keeps those it
    // was created with.
    const fs::file_status old_status = fs::status(target, error);
    if (!error && fs::exists(old_status))
        fs::permissions(temporary, old_status.permissions(), error);
    // Sets error anew, so failing to copy the permissions does not fail the write.
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        throw Exception("Unable to write to " + path_);
    }
}

// A key that is present with nothing after "=" gives an empty string, not fallback.
std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view fallback) const
{
    std::string value;
    if (Load().Find(section, key, value))
        return value;
    return std::string(fallback);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const
{
    std::string value;
    if (!Load().Find(section, key, value))
        return fallback;
    return StrToIntDef(value, fallback);
}

double TIniFile::ReadFloat(std::string_view section, std::string_view key, double fallback) const
{
    std::string value;
    double number = 0;
    if (!Load().Find(section, key, value) || !TryStrToFloat(value, number))
        return fallback;
    return number;
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t fallback,
                              int32_t lowest, int32_t highest) const
{
    std::string text;
    int32_t value = 0;
    // A value out of range is not clamped: with limits 1 and 10, "12" gives fallback and not 10.
    if (!Load().Find(section, key, text) || !TryStrToInt(text, value) || value < lowest ||
        value > highest)
        return fallback;
    return value;
}

double TIniFile::ReadFloat(std::string_view section, std::string_view key, double fallback,
                           double lowest, double highest) const
{
    const double value = ReadFloat(section, key, fallback);
    // fallback itself is not held to the limits; a missing key returns it even when it lies
    // outside them.
    return value >= lowest && value <= highest ? value : fallback;
}

bool TIniFile::SectionExists(std::string_view section) const { return Load().SectionExists(section); }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const
{
    std::string value;
    return Load().Find(section, key, value);
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const
{
    return Load().Keys(section);
}

// All names and values are checked before Load, so a rejected call leaves the file untouched. The
// other writers of values go through here and get the same checks.
void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value)
{
    if (!TIniText::IsValidSection(section))
        throw Exception("'" + std::string(section) + "' cannot be a section of " + path_);
    if (!TIniText::IsValidKey(key))
        throw Exception("'" + std::string(key) + "' cannot be a key of " + path_);
    if (!TIniText::IsValidValue(value))
        throw Exception("A value with a line break cannot be written to " + path_);
    TIniText text = Load();
    text.Write(section, key, value);
    Store(text);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteFloat(std::string_view section, std::string_view key, double value)
{
    char buffer[64];
    // to_chars ignores the locale and writes ".", the mark ReadFloat expects. It adds no
    // terminating zero, so the length comes from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    WriteString(section, key, std::string_view(buffer, size_t(result.ptr - buffer)));
}

void TIniFile::EraseSection(std::string_view section)
{
    TIniText text = Load();
    // Without this return, erasing a missing section would rewrite the file, or create one where
    // none was.
    if (!text.SectionExists(section))
        return;
    text.EraseSection(section);
    Store(text);
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key)
{
    TIniText text = Load();
    std::string value;
    if (!text.Find(section, key, value))
        return;
    text.DeleteKey(section, key);
    Store(text);
}

}  // namespace platform
