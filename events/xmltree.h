#pragma once
// Small helpers over libxml2's tree for the document readers: RAII for the parsed document,
// element children by name, text content and attributes as std::string.

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <memory>
#include <string>
#include <string_view>

namespace xmltree {

// The most attributes an element may have, and the message a document with more is refused
// with (ParseFile throws it as TError; Reader::Refused tells it).
inline constexpr long kMostAttributes = 1000;
inline constexpr const char* kTooManyAttributes = "Could not open file: an element has more than 1000 attributes!";

class Input;

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocDeleter>;

// Parses a file without network access, entity loading or messages on the console; null
// when the file cannot be read or is not well-formed XML, with why in reason when given;
// TError kTooManyAttributes for an element of too many attributes.
Doc ParseFile(const std::string& path, std::string* reason = nullptr);

// Why a file could not be parsed, as "NAME:LINE:COLUMN: libxml2's message" (NAME is the
// file's name without its folder), or "NAME: " + the system's reason when it could not be
// opened at all; empty for no error.
std::string ErrorText(const std::string& path, const xmlError* error);
std::string OpenErrorText(const std::string& path, int error_number);

// The same file read as a stream (libxml2's reader), with the same options as ParseFile;
// null when the file cannot be opened. Its nodes have the reader's document as their doc, so
// Content and Attribute work on the subtrees xmlTextReaderExpand gives.
class Reader {
public:
    explicit Reader(const std::string& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    xmlTextReader* get() const { return reader_; }
    explicit operator bool() const { return reader_ != nullptr; }
    // Why the file could not be opened or read: the first error the parser met (ErrorText).
    const std::string& Reason() const { return reason_; }
    // The read stopped at an element of too many attributes (the reader then fails).
    bool Refused() const;

private:
    static void Record(void* reader, xmlError* error);

    std::string path_;
    int fd_ = -1;
    std::unique_ptr<Input> input_;
    xmlTextReader* reader_ = nullptr;
    std::string reason_;
};

// While alive, the encoding layer's messages (sent through the generic handler, which the
// parse options do not reach) are dropped on this thread.
class Silence {
public:
    Silence();
    ~Silence();
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

private:
    xmlGenericErrorFunc previous_;
    void* context_;
};

inline bool IsElement(const xmlNode* node, std::string_view name)
{
    return node && node->type == XML_ELEMENT_NODE &&
           name == reinterpret_cast<const char*>(node->name);
}

inline std::string_view Name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// The first child element called name; null when none.
xmlNode* Child(const xmlNode* parent, std::string_view name);
// The next sibling element called name after node; null when none.
xmlNode* NextSibling(const xmlNode* node, std::string_view name);

// The text content (entities substituted, all descendants' text).
std::string Content(const xmlNode* node);
// True and the value when the attribute is present.
bool Attribute(const xmlNode* node, const char* name, std::string& value);
std::string AttributeValue(const xmlAttr* attribute);

// Iterates the element children called name: for (xmlNode* n : Children(parent, "Type")).
class Children {
public:
    Children(const xmlNode* parent, std::string_view name) : first_(Child(parent, name)), name_(name) {}
    class iterator {
    public:
        iterator(xmlNode* node, std::string_view name) : node_(node), name_(name) {}
        xmlNode* operator*() const { return node_; }
        iterator& operator++()
        {
            node_ = NextSibling(node_, name_);
            return *this;
        }
        bool operator!=(const iterator& other) const { return node_ != other.node_; }

    private:
        xmlNode* node_;
        std::string_view name_;
    };
    iterator begin() const { return {first_, name_}; }
    iterator end() const { return {nullptr, name_}; }

private:
    xmlNode* first_;
    std::string_view name_;
};

}  // namespace xmltree
