#pragma once
// The event server settings of a configuration file, section "Hub": "Host", "Port",
// "ConnectTimeout_ms", "ReceiveTimeout_ms" and "MaxAnswer_bytes". A key that is missing, or
// whose value is not a usable number (a port outside 1 to 65535, a limit below 1), keeps the
// default of THubSettings.

#include "events/impexp.h"

namespace platform {
class TIniFile;
}

THubSettings ReadHubSettings(const platform::TIniFile& file);
