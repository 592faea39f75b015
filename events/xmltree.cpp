#include "events/xmltree.h"

#include <libxml/entities.h>
#include <libxml/xmlerror.h>

#include <cstdint>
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
void DiscardStructured(void* /*context*/, xmlError* /*error*/) {}

// Entities are not loaded from outside; libxml2's own limits on depth and on entity
// expansion stay on (no XML_PARSE_HUGE).
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;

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

Silence::Silence() : previous_(xmlGenericError), context_(xmlGenericErrorContext)
{
    xmlSetGenericErrorFunc(nullptr, Discard);
}

Silence::~Silence() { xmlSetGenericErrorFunc(context_, previous_); }

Doc ParseFile(const std::string& path)
{
    const Silence silence;
    // Only a regular file: a FIFO would block the open, a device never end.
    const int fd = platform::OpenRegularFile(path);
    if (fd < 0) return Doc();
    Doc doc(xmlReadFd(fd, path.c_str(), nullptr, kOptions));
    ::close(fd);
    return doc;
}

Reader::Reader(const std::string& path)
{
    fd_ = platform::OpenRegularFile(path);
    if (fd_ < 0) return;
    reader_ = xmlReaderForFd(fd_, path.c_str(), nullptr, kOptions);
    if (reader_) xmlTextReaderSetStructuredErrorHandler(reader_, DiscardStructured, nullptr);
}

Reader::~Reader()
{
    if (reader_) xmlFreeTextReader(reader_);
    if (fd_ >= 0) ::close(fd_);  // the reader does not close it
}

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
