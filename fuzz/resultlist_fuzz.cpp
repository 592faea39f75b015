// Any bytes as a result list: reading never crashes and fails only with TError; what it reads
// is written and read back unchanged once the fact texts have written it.

#include <cstdint>
#include <string>
#include <vector>

#include "editor/resultlist.h"
#include "events/facts.h"
#include "platform/exception.h"

namespace {

std::string Written(const std::vector<TResultList::TDecision>& decisions)
{
    std::string text;
    for (const TResultList::TDecision& decision : decisions)
        text += FactText(decision.Time, "Output", decision.Output);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<TResultList::TDecision> decisions;
    try {
        decisions = TResultList::Read(
            std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const TError&) {
        return 0;
    }
    // Oldest first, as written here, so that the order survives.
    const std::string once = Written(decisions);
    std::vector<TResultList::TDecision> again;
    try {
        again = TResultList::Read(once);
    } catch (const TError&) {
        __builtin_trap();
    }
    if (again.size() != decisions.size()) __builtin_trap();
    const std::string twice = Written(again);
    std::vector<TResultList::TDecision> third = TResultList::Read(twice);
    if (Written(third) != twice) __builtin_trap();
    return 0;
}
