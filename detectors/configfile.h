#pragma once
// The detector configuration file: "key = value" lines read once into a table.
//
// Lines are read in order; everything from the first comment mark on is dropped, and a line
// that still holds the end line ends the file. A line with the separator defines a key: the
// text before the first separator is the key, the rest the value, both trimmed of blanks,
// tabs, line feeds, vertical tabs, carriage returns and form feeds. The value goes on over
// the following lines until a blank line, a line with the separator or the end line (which is
// then read as a line of its own) or the end of the file; each continuation line that is not
// empty once its comment is dropped is appended after a line feed. A later definition of a
// key replaces an earlier one; keys compare exactly, case included.

#include <cstdint>
#include <istream>
#include <map>
#include <stdexcept>
#include <string>

class ConfigFile {
public:
    // The file could not be opened; filename is the path as given.
    struct file_not_found : std::runtime_error {
        explicit file_not_found(const std::string& name)
            : std::runtime_error("Could not open config file: " + name), filename(name) {}
        std::string filename;
    };

    // Reads the file at filename. Throws file_not_found when it cannot be opened.
    explicit ConfigFile(const std::string& filename, const std::string& separator = "=",
                        const std::string& comment = "#", const std::string& sentry = "EndConfigFile");
    // Reads the text of in (for tests and the fuzz target); never throws file_not_found.
    explicit ConfigFile(std::istream& in, const std::string& separator = "=",
                        const std::string& comment = "#", const std::string& sentry = "EndConfigFile");

    bool KeyExists(const std::string& key) const;
    // The value as text; fallback when the key is missing.
    std::string ReadString(const std::string& key, const std::string& fallback) const;
    // The value read as a decimal real ("." is the decimal mark whatever the C locale);
    // fallback when the key is missing or its value is not a number.
    double ReadFloat(const std::string& key, double fallback) const;
    // ReadFloat truncated toward zero ("12.7" gives 12); fallback when the key is missing, its
    // value is not a number or lies outside the 32-bit range.
    int32_t ReadInt(const std::string& key, int32_t fallback) const;

    const std::map<std::string, std::string>& Contents() const { return contents_; }

private:
    void Read(std::istream& in);

    std::string separator_, comment_, sentry_;
    std::map<std::string, std::string> contents_;
};
