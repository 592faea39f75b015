#include "events/xmltree.h"

namespace xmltree {

Doc ParseFile(const std::string& path)
{
    // Entities are not loaded from outside; libxml2's own limits on depth and on entity
    // expansion stay on (no XML_PARSE_HUGE).
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    return Doc(xmlReadFile(path.c_str(), nullptr, options));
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
    // The common case, one text child, without an allocation by libxml2.
    const xmlNode* child = node->children;
    if (!child) return {};
    if (!child->next && child->type == XML_TEXT_NODE)
        return child->content ? reinterpret_cast<const char*>(child->content) : "";
    xmlChar* text = xmlNodeGetContent(node);
    if (!text) return {};
    std::string result(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return result;
}

std::string AttributeValue(const xmlAttr* attribute)
{
    const xmlNode* child = attribute->children;
    if (!child) return {};
    if (!child->next && child->type == XML_TEXT_NODE)
        return child->content ? reinterpret_cast<const char*>(child->content) : "";
    xmlChar* text = xmlNodeListGetString(attribute->doc, attribute->children, 1);
    if (!text) return {};
    std::string result(reinterpret_cast<const char*>(text));
    xmlFree(text);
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
