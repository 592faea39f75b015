// The event-server branch of TImpExp::Load. Until the client exists, such a document cannot
// be opened.

#include "events/impexp.h"
#include "platform/exception.h"

void TImpExp::LoadFromHub(const std::string& /*path*/, bool /*eventsOnly*/, bool /*addSourceOffset*/,
                          int32_t /*camera*/)
{
    throw TError("Could not open file!");
}
