#include "events/xmltree.h"

#include <libxml/entities.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/exception.h"
#include "platform/regularfile.h"

namespace xmltree {
namespace {

// Entity references are expanded when a text is read, not by the parser, so libxml2's guard
// against entity amplification does not see them. A document may expand at most this many
// bytes from entities over all its reads; beyond that it is refused as unreadable.
constexpr uintptr_t kEntityBudget_bytes = 16u << 20;

void Charge(xmlDoc* doc, size_t bytes)
{
    if (!doc) return;
    const uintptr_t used = reinterpret_cast<uintptr_t>(doc->_private) + bytes;
    if (used > kEntityBudget_bytes) throw TError("Could not open file!");
    doc->_private = reinterpret_cast<void*>(used);
}

void Discard(void* /*context*/, const char* /*format*/, ...) {}

std::string FileName(const std::string& path)
{
    std::filesystem::path name(path);
    if (!name.has_filename()) name = name.parent_path();  // "folder/"
    return name.filename().string();
}

// Entities are not loaded from outside; libxml2's own limits on depth and on entity
// expansion stay on (no XML_PARSE_HUGE).
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA |
                         XML_PARSE_BIG_LINES;  // lines past 65535 as they are, for the document check

// Text of a node list; inEntity: the text comes from an entity's expansion.
void AppendText(const xmlNode* node, std::string& out, bool inEntity, int depth)
{
    if (depth > 1024) throw TError("Could not open file!");
    for (; node; node = node->next) {
        switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            if (node->content) {
                const char* text = reinterpret_cast<const char*>(node->content);
                const size_t length = std::char_traits<char>::length(text);
                if (inEntity) Charge(node->doc, length);
                out.append(text, length);
            }
            break;
        case XML_ELEMENT_NODE:
            AppendText(node->children, out, inEntity, depth + 1);
            break;
        case XML_ENTITY_REF_NODE:
            if (const xmlEntity* entity = xmlGetDocEntity(node->doc, node->name)) {
                // An external entity that was never loaded has no content.
                AppendText(entity->children, out, true, depth + 1);
            }
            break;
        default:
            break;
        }
    }
}

}  // namespace

// libxml2 checks each attribute of an element against all before it, so one element of many
// attributes takes time with their square. The bytes are watched on their way in: an element
// with more than kMostAttributes attributes ends the read before the parser sees it.
class Input {
public:
    explicit Input(int fd) : fd_(fd) {}

    static int Read(void* context, char* buffer, int length)
    {
        Input& input = *static_cast<Input*>(context);
        ssize_t got;
        do got = ::read(input.fd_, buffer, size_t(length));
        while (got < 0 && errno == EINTR);
        if (got <= 0) return int(got);
        for (ssize_t i = 0; i < got; ++i)
            if (!input.Take(buffer[i])) return -1;
        return int(got);
    }

    bool Refused() const { return refused_; }

private:
    enum class State { Text, Open, Bang, StartTag, Quoted, EndTag, Comment, CData, Instruction, Declaration };

    // False once an element has too many attributes. NUL bytes (UTF-16) are passed over.
    bool Take(char c)
    {
        if (c == '\0') return true;
        recent_ = (recent_ << 8) | uint8_t(c);
        switch (state_) {
        case State::Text:
            if (c == '<') state_ = State::Open;
            break;
        case State::Open:
            outer_ = State::Text;
            if (c == '!') {
                state_ = State::Bang;
                bang_ = 0;
            } else if (c == '?') {
                state_ = State::Instruction;
            } else if (c == '/') {
                state_ = State::EndTag;
            } else {
                state_ = State::StartTag;
                attributes_ = 0;
            }
            break;
        case State::Bang: {
            static constexpr std::string_view kCData = "[CDATA[";
            ++bang_;
            if (bang_ <= 2 && c == '-') {
                if (bang_ == 2) state_ = State::Comment;
            } else if (bang_ <= kCData.size() && c == kCData[bang_ - 1] && (bang_ > 1 || c == '[')) {
                if (bang_ == kCData.size()) state_ = State::CData;
            } else {
                state_ = State::Declaration;
                depth_ = 0;
                Declaration(c);
            }
            break;
        }
        case State::StartTag:
            if (c == '"' || c == '\'') {
                quote_ = c;
                state_ = State::Quoted;
                if (++attributes_ > kMostAttributes) {
                    refused_ = true;
                    return false;
                }
            } else if (c == '>') {
                state_ = State::Text;
            }
            break;
        case State::Quoted:
            if (c == quote_) state_ = State::StartTag;
            break;
        case State::EndTag:
            if (c == '>') state_ = State::Text;
            break;
        case State::Comment:
            if ((recent_ & 0xFFFFFF) == 0x2D2D3E) state_ = outer_;  // "-->"
            break;
        case State::CData:
            if ((recent_ & 0xFFFFFF) == 0x5D5D3E) state_ = State::Text;  // "]]>"
            break;
        case State::Instruction:
            if ((recent_ & 0xFFFF) == 0x3F3E) state_ = outer_;  // "?>"
            break;
        case State::Declaration:
            Declaration(c);
            break;
        }
        return true;
    }

    // A document type with its internal subset: quoted texts, brackets, comments inside.
    void Declaration(char c)
    {
        if (quote_ != 0) {
            if (c == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
            quote_ = c;
        } else if (c == '[') {
            ++depth_;
        } else if (c == ']') {
            --depth_;
        } else if ((recent_ & 0xFFFFFFFF) == 0x3C212D2D) {  // "<!--"
            outer_ = State::Declaration;
            state_ = State::Comment;
        } else if ((recent_ & 0xFFFF) == 0x3C3F) {  // "<?"
            outer_ = State::Declaration;
            state_ = State::Instruction;
        } else if (c == '>' && depth_ <= 0) {
            state_ = State::Text;
        }
    }

    int fd_;
    State state_ = State::Text;
    State outer_ = State::Text;  // where a comment or instruction returns to
    char quote_ = 0;
    size_t bang_ = 0;
    int depth_ = 0;
    long attributes_ = 0;
    uint32_t recent_ = 0;  // the last four bytes
    bool refused_ = false;
};

Silence::Silence() : previous_(xmlGenericError), context_(xmlGenericErrorContext)
{
    xmlSetGenericErrorFunc(nullptr, Discard);
}

Silence::~Silence() { xmlSetGenericErrorFunc(context_, previous_); }

std::string ErrorText(const std::string& path, const xmlError* error)
{
    if (!error || error->code == XML_ERR_OK) return {};
    std::string message = error->message ? error->message : "not well-formed";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    for (char& c : message)
        if (c == '\n') c = ' ';
    std::string where = FileName(path);
    if (error->line > 0) {
        where += ":" + std::to_string(error->line);
        if (error->int2 > 0) where += ":" + std::to_string(error->int2);
    }
    return where + ": " + message;
}

std::string OpenErrorText(const std::string& path, int error_number)
{
    // OpenRegularFile says EINVAL for what exists and is no plain file.
    std::error_code ignored;
    if (error_number == EINVAL && std::filesystem::is_directory(path, ignored))
        return FileName(path) + ": is a folder, not a file";
    if (error_number == EINVAL) return FileName(path) + ": not a plain file";
    return FileName(path) + ": " + std::strerror(error_number);
}

Doc ParseFile(const std::string& path, std::string* reason)
{
    const Silence silence;
    // Only a regular file: a FIFO would block the open, a device never end.
    const int fd = platform::OpenRegularFile(path);
    if (fd < 0) {
        if (reason) *reason = OpenErrorText(path, errno);
        return Doc();
    }
    xmlParserCtxt* context = xmlNewParserCtxt();
    if (!context) {
        ::close(fd);
        if (reason) *reason = FileName(path) + ": out of memory";
        return Doc();
    }
    // The first error names the fault (the last is often only "Premature end of data").
    struct First {
        const std::string& path;
        std::string text;
    } first{path, {}};
    const xmlStructuredErrorFunc previous = xmlStructuredError;
    void* const previous_context = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(&first, [](void* data, xmlError* error) {
        auto* into = static_cast<First*>(data);
        if (into->text.empty() && error && error->level >= XML_ERR_ERROR)
            into->text = ErrorText(into->path, error);
    });
    Input input(fd);
    Doc doc(xmlCtxtReadIO(context, Input::Read, nullptr, &input, path.c_str(), nullptr, kOptions));
    xmlSetStructuredErrorFunc(previous_context, previous);
    if (!doc && reason) {
        *reason = !first.text.empty() ? first.text : ErrorText(path, xmlCtxtGetLastError(context));
        if (reason->empty()) *reason = FileName(path) + ": not well-formed XML";
    }
    xmlFreeParserCtxt(context);
    ::close(fd);
    if (input.Refused()) throw TError(kTooManyAttributes);
    return doc;
}

void Reader::Record(void* reader, xmlError* error)
{
    auto* self = static_cast<Reader*>(reader);
    // The first error names the fault; the ones after it follow from it.
    if (self->reason_.empty() && error && error->level >= XML_ERR_ERROR)
        self->reason_ = ErrorText(self->path_, error);
}

Reader::Reader(const std::string& path) : path_(path)
{
    fd_ = platform::OpenRegularFile(path);
    if (fd_ < 0) {
        reason_ = OpenErrorText(path, errno);
        return;
    }
    input_ = std::make_unique<Input>(fd_);
    reader_ = xmlReaderForIO(Input::Read, nullptr, input_.get(), path.c_str(), nullptr, kOptions);
    if (reader_)
        xmlTextReaderSetStructuredErrorHandler(reader_, Record, this);
    else
        reason_ = FileName(path) + ": could not be read";
}

Reader::~Reader()
{
    if (reader_) xmlFreeTextReader(reader_);
    if (fd_ >= 0) ::close(fd_);  // the reader does not close it
}

bool Reader::Refused() const { return input_ && input_->Refused(); }

xmlNode* Child(const xmlNode* parent, std::string_view name)
{
    if (!parent) return nullptr;
    for (xmlNode* node = parent->children; node; node = node->next)
        if (IsElement(node, name)) return node;
    return nullptr;
}

xmlNode* NextSibling(const xmlNode* node, std::string_view name)
{
    for (xmlNode* next = node ? node->next : nullptr; next; next = next->next)
        if (IsElement(next, name)) return next;
    return nullptr;
}

std::string Content(const xmlNode* node)
{
    if (!node) return {};
    std::string result;
    AppendText(node->children, result, false, 0);
    return result;
}

std::string AttributeValue(const xmlAttr* attribute)
{
    std::string result;
    AppendText(attribute->children, result, false, 0);
    return result;
}

bool Attribute(const xmlNode* node, const char* name, std::string& value)
{
    if (!node) return false;
    for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
        if (std::string_view(reinterpret_cast<const char*>(attribute->name)) == name) {
            value = AttributeValue(attribute);
            return true;
        }
    }
    return false;
}

}  // namespace xmltree
