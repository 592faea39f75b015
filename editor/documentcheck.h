#pragma once
// What of an event document the loader or the built-in rules pass over without a word: unknown
// elements, events whose type is not declared, type names the rules do not read but nearly
// match, events that lack what the rules need of them, persons who speak but have no head in
// any camera, cameras without a source, sources that do not open, events after the end of
// every source. montavo-cli check prints these; decide, render, export and play print them on
// standard error before they start.
//
// The element rules are the loader's (events/impexp.cpp): a document that passes clean loads
// every element it holds.

#include <string>
#include <vector>

class TImpExp;
class TExtendedSources;

struct TDocumentWarning {
    int Line = 0;  // 0: of no line (a "*HUB*" document's, or of the document as a whole)
    std::string Text;
};

// An event kind the built-in rules import, by the type name that reaches them as it
// ("Prezentation board" becomes event_prezentation_board), with the parameters each of its
// events needs (an event that lacks one is skipped by the rules) and which of them are numbers.
struct TRuleEventKind {
    const char* Name;
    std::vector<const char*> Parameters;
    std::vector<const char*> Numbers;
};
const std::vector<TRuleEventKind>& RuleEventKinds();

// The warnings about the document at path, whose loaded container and opened sources (in
// record order, as TExtendedSources::AddFromRecord makes them) are given; in line order.
std::vector<TDocumentWarning> CheckDocument(const std::string& path, const TImpExp& document,
                                            const TExtendedSources& sources);
// The same after loading the document and opening its sources here. Throws what the loader
// throws (TError "Could not open file!" ...).
std::vector<TDocumentWarning> CheckDocument(const std::string& path);

// "PATH:LINE: TEXT", or "PATH: TEXT" without a line.
std::string WarningLine(const std::string& path, const TDocumentWarning& warning);
