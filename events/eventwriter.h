#pragma once
// Writing an event container as an event document, in the form the document reader takes:
// groups, types, the sources with the time unit, and every event in time order. Groups and
// types are numbered from 1 in container order. Parameters are written as attributes; a name
// that occurs again within one list is written as a child element after them (the reader
// takes attributes first, so the first of each name stays first).

#include <string>

class TImpExp;

// The document as UTF-8 XML text.
std::string DocumentText(const TImpExp& container);
// Writes it to path through a file beside it that then replaces path. Throws TError
// "Could not write file!" when it cannot be written.
void SaveDocument(const TImpExp& container, const std::string& path);
