/*
 * Starts from the defaults that THubSettings sets itself and replaces a field only where the
 * configuration section supplies a usable value.
 */
#include "events/hubsettings.h"

#include <string>

#include "platform/inifile.h"

namespace {

constexpr const char* kSection = "Hub";

int Bounded(const platform::TIniFile& file, const char* key, int fallback, int lowest, int highest)
{
    return file.ReadInteger(kSection, key, fallback, lowest, highest);
}

}  // namespace

THubSettings ReadHubSettings(const platform::TIniFile& file)
{
    THubSettings hub;
    // An empty Host counts as missing, so the default host stays.
    const std::string host = file.ReadString(kSection, "Host", "");
    if (!host.empty())
        hub.Host = host;
    hub.Port = Bounded(file, "Port", hub.Port, 1, 65535);
    hub.ConnectTimeout_ms = Bounded(file, "ConnectTimeout_ms", hub.ConnectTimeout_ms, 1, 2147483647);
    hub.ReceiveTimeout_ms = Bounded(file, "ReceiveTimeout_ms", hub.ReceiveTimeout_ms, 1, 2147483647);
    // The limit is read as an int and converted afterwards, so its upper bound is the largest int
    // and the default has to fit an int too.
    hub.MaxAnswer_bytes = std::size_t(
        Bounded(file, "MaxAnswer_bytes", int(hub.MaxAnswer_bytes), 1, 2147483647));
    return hub;
}
