/*
 * Builds an XML tree with libxml2 from an event container and gives it out as UTF-8 text or writes
 * it to a file. BuildDocument makes the whole tree under one owning pointer, DocumentText
 * serialises it, and SaveDocument hands on the finished text, so the target path is touched only
 * once the document is complete. Indices in the container count from 0 and IDs in the document
 * from 1, so an ID and the references to it must be written with the same shift by one.
 */
#include "events/eventwriter.h"

#include <libxml/tree.h>

#include "platform/regularfile.h"
#include <libxml/xmlsave.h>

#include <cstdio>
#include <memory>

#include "events/impexp.h"
#include "platform/exception.h"
#include "platform/shortcut.h"

namespace {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const xmlChar* X(const std::string& text) { return X(text.c_str()); }

// xmlNewTextChild escapes characters such as & and <. xmlNewChild would read its content as markup
// with entity references, so here it is called only without content. The returned node belongs to
// parent.
xmlNode* AddText(xmlNode* parent, const char* name, const std::string& text)
{
    return xmlNewTextChild(parent, nullptr, X(name), X(text));
}

// Parameters of an event or type. Names that are no XML names cannot be written and are left
// out; the reader could not have read them either.
void AddParameters(xmlNode* parent, const ee::TParameters& parameters, bool childrenAllowed)
{
    if (parameters.empty()) return;
    xmlNode* node = xmlNewChild(parent, nullptr, X("Parameters"), nullptr);
    // XML allows an attribute name once per element, so repeats wait here as pointers into
    // parameters. The list a=1, b=2, a=3 gives the attributes a="1" and b="2" and then a child
    // element a holding 3.
    std::vector<const ee::TParameter*> again;
    std::vector<std::string> seen;
    for (const ee::TParameter& parameter : parameters) {
        if (xmlValidateName(X(parameter.Name), 0) != 0) continue;
        bool repeated = false;
        for (const std::string& name : seen) repeated = repeated || name == parameter.Name;
        if (repeated) {
            again.push_back(&parameter);
            continue;
        }
        seen.push_back(parameter.Name);
        xmlNewProp(node, X(parameter.Name), X(parameter.Value));
    }
    // Types and secondary keys get attributes alone, since the loader reads no child elements for
    // them; their repeated names end here. For events, an empty repeat is left out because the
    // loader skips children without text.
    if (!childrenAllowed) return;
    for (const ee::TParameter* parameter : again)
        if (!parameter->Value.empty()) AddText(node, parameter->Name.c_str(), parameter->Value);
}

std::unique_ptr<xmlDoc, DocFree> BuildDocument(const TImpExp& c)
{
    std::unique_ptr<xmlDoc, DocFree> doc(xmlNewDoc(X("1.0")));
    xmlNode* root = xmlNewNode(nullptr, X("AVEvents"));
    xmlDocSetRootElement(doc.get(), root);

    xmlNode* groups = xmlNewChild(root, nullptr, X("EventGroups"), nullptr);
    for (size_t i = 0; i < c.groups.size(); i++) {
        xmlNode* group = xmlNewChild(groups, nullptr, X("Group"), nullptr);
        AddText(group, "ID", std::to_string(i + 1));
        AddText(group, "Name", c.groups[i].Name);
        AddText(group, "Enabled", c.groups[i].Enabled ? "1" : "0");
        AddText(group, "Meaning", c.groups[i].Meaning);
    }
    xmlNode* types = xmlNewChild(root, nullptr, X("EventTypes"), nullptr);
    for (size_t i = 0; i < c.types.size(); i++) {
        const ee::TEventType& t = c.types[i];
        xmlNode* type = xmlNewChild(types, nullptr, X("Type"), nullptr);
        AddText(type, "ID", std::to_string(i + 1));
        AddText(type, "Name", t.Name);
        const std::string key = platform::ShortCutToText(t.Key);
        if (!key.empty()) AddText(type, "Key", key);
        if (t.Offset != 0) AddText(type, "Offset", std::to_string(t.Offset));
        // A group index outside the container's list leaves out GroupIndex as well, which the
        // loader looks at only when a Group element exists.
        if (t.Group >= 0 && size_t(t.Group) < c.groups.size()) {
            AddText(type, "Group", std::to_string(t.Group + 1));
            if (t.GroupIndex >= 0) AddText(type, "GroupIndex", std::to_string(t.GroupIndex));
        }
        AddParameters(type, t.Parameters, false);
        for (const ee::TSecondaryKey& secondary : t.SecondaryKeys) {
            xmlNode* node = xmlNewChild(type, nullptr, X("Secondary"), nullptr);
            AddText(node, "Key", platform::ShortCutToText(secondary.Key));
            if (secondary.Offset != 0) AddText(node, "Offset", std::to_string(secondary.Offset));
            AddParameters(node, secondary.Parameters, false);
        }
    }
    xmlNode* file = xmlNewChild(root, nullptr, X("File"), nullptr);
    AddText(file, "TimeFormat", c.TimeInFrames ? "Frames" : "Milliseconds");
    for (const TImpExp::TSource& s : c.sources) {
        xmlNode* source = AddText(file, "Source", s.FileName);
        // xmlNewProp copies the value, so the temporary string only has to live until the end of
        // this statement.
        xmlNewProp(source, X("Camera"), X(std::to_string(s.Camera)));
        xmlNewProp(source, X("Offset"), X(std::to_string(s.Offset)));
        if (s.Loop != 0) xmlNewProp(source, X("Loop"), X(std::to_string(s.Loop)));
        xmlNewProp(source, X("Width"), X(std::to_string(s.Width)));
        xmlNewProp(source, X("Height"), X(std::to_string(s.Height)));
        xmlNewProp(source, X("Rate"), X(std::to_string(s.Rate)));
        xmlNewProp(source, X("Scale"), X(std::to_string(s.Scale)));
        xmlNewProp(source, X("Length"), X(std::to_string(s.Length)));
    }
    for (const auto& e : c.events) {
        xmlNode* event = xmlNewChild(file, nullptr, X("Event"), nullptr);
        AddText(event, "ID", std::to_string(e->Type + 1));
        AddText(event, "Time", std::to_string(e->Time));
        if (!e->Text.empty()) AddText(event, "Text", e->Text);
        AddParameters(event, e->Parameters, true);
    }
    return doc;
}

}  // namespace

std::string DocumentText(const TImpExp& container)
{
    const auto doc = BuildDocument(container);
    xmlChar* text = nullptr;
    int size = 0;
    // libxml2 allocates the buffer, so it has to go back through xmlFree. A failure shows as text
    // still being null.
    xmlDocDumpFormatMemoryEnc(doc.get(), &text, &size, "UTF-8", 1);
    if (!text) throw TError("Could not allocate memory!");
    std::string out(reinterpret_cast<const char*>(text), size_t(size));
    xmlFree(text);
    return out;
}

void SaveDocument(const TImpExp& container, const std::string& path)
{
    if (!platform::ReplaceFile(path, DocumentText(container)))
        throw TError("Could not write file!");
}
