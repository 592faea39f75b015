#pragma once
// The INI file of the toolkit: sections in brackets, one "key=value" a line. Sections and keys
// are written verbatim ("[Form - Montavo]", "Output aspect ratio=0") and looked up without
// regard to letter case; the first of two equal sections or keys wins. Reading and writing
// touch one key at a time and keep every other line of the file as it was (comments, blank
// lines, keys nobody knows, the file's line ends).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace platform {

// The text of an INI file, parsed line by line; what TIniFile reads and edits.
class TIniText {
public:
    TIniText() = default;
    explicit TIniText(std::string_view text);

    // The value of key in section, trimmed of blanks; false when either is missing.
    bool Find(std::string_view section, std::string_view key, std::string& value) const;
    bool SectionExists(std::string_view section) const;
    // The key names of a section in file order (empty for a missing section).
    std::vector<std::string> Keys(std::string_view section) const;

    // Replaces the key's line, or adds it at the end of its section, or adds the section with
    // it at the end of the text. The names must be valid (IsValidName).
    void Write(std::string_view section, std::string_view key, std::string_view value);
    // Removes the section's header and every line up to the next section.
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

    std::string Text() const;

    // A section name holds no "]"; a key no "=" and does not begin with "[" or ";"; neither
    // is empty or only blanks; no name or value holds a line break. Anything else could not be
    // read back as written (or would add lines of its own).
    static bool IsValidSection(std::string_view section);
    static bool IsValidKey(std::string_view key);
    static bool IsValidValue(std::string_view value);

private:
    struct TLine {
        std::string text;  // as in the file, without its line end
        std::string end;   // its own line end ("\r\n" or "\n"); empty: the file's
        enum Kind { Other, Section, Key } kind = Other;
        std::string name;  // the section or key name, trimmed
        std::string value; // a key's value, trimmed
    };
    static TLine Parse(std::string text);
    // Index of the section's header, or -1.
    long FindSection(std::string_view section) const;
    // The first line after the header that begins another section (or the end).
    size_t SectionEnd(size_t header) const;
    long FindKey(std::string_view section, std::string_view key) const;

    std::vector<TLine> lines_;
    std::string line_end_ = "\n";
    bool final_line_end_ = true;  // the text ended with a line end (or was empty)
};

// An INI file on disk. Every operation opens the file, does its work and closes it again,
// so other holders of the same file see each change at once. A missing or unreadable file
// reads as empty. Writes replace the file as a whole (a new file renamed over the old one,
// with its permissions) and throw Exception "Unable to write to " + path when that fails;
// invalid names or values throw Exception naming them. A read-only file, what is not a
// regular file, and a symbolic link to anything but a regular file of the user's own are left
// as they are: the write throws ENotSaved saying so.
class TIniFile {
public:
    class ENotSaved : public Exception {
    public:
        using Exception::Exception;
    };

    explicit TIniFile(std::string path);

    const std::string& FileName() const { return path_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view fallback) const;
    // The toolkit's integer reading ("$" and "0x" hexadecimal too); fallback when missing or
    // not an integer.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
    // A decimal real with "."; fallback when missing or not a number.
    double ReadFloat(std::string_view section, std::string_view key, double fallback) const;
    // The same, with fallback also for a value outside lowest to highest.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback,
                        int32_t lowest, int32_t highest) const;
    double ReadFloat(std::string_view section, std::string_view key, double fallback,
                     double lowest, double highest) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> ReadSection(std::string_view section) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);
    // The shortest text that reads back as the same double ("0", "1.5", "1.7777777777777777").
    void WriteFloat(std::string_view section, std::string_view key, double value);
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

private:
    TIniText Load() const;
    void Store(const TIniText& text);

    std::string path_;
};

}  // namespace platform
