/*
 * Chooses a reader for a media file by trying the backends one after another in an order that can
 * be changed at run time. The order is process-wide state behind one mutex. Opening copies it
 * first and then works without the lock, so a change made meanwhile affects only later opens. Each
 * attempt gets a fresh backend, which is either returned, set aside as sound only, or destroyed.
 */
#include "media/devices.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <mutex>

#include "media/avifile.h"
#include "media/bmpfile.h"
#include "media/fffile.h"

namespace {

// Guards the flag and the table together. SlotOf and KindIn take no lock themselves, so their
// callers must hold it.
std::mutex table_lock;
bool table_changed = false;
// All zero until table_changed is set, so it must be read through SlotOf or KindIn, which answer
// with the identity before then.
std::array<int, kDeviceSlots> table;

int SlotOf(int kind)
{
    if (!table_changed)
        return kind >= 0 && kind < kDeviceSlots ? kind : -1;
    for (int slot = 0; slot < kDeviceSlots; slot++)
        if (table[slot] == kind)
            return slot;
    return -1;
}

int KindIn(int slot) { return table_changed ? table[slot] : slot; }

}  // namespace

std::unique_ptr<TAVFile> CreateBackend(int kind)
{
    switch (kind) {
    case 0:
        return std::make_unique<TAVIFile>();
    case 1:
        return std::make_unique<TBMPFile>();
    case 2:
        return std::make_unique<TFFFile>();
    default:
        return nullptr;
    }
}

TAVFileDeviceList ListDevices()
{
    TAVFileDeviceList devices;
    for (int kind = 0; kind < kDeviceSlots; kind++)
        if (std::unique_ptr<TAVFile> backend = CreateBackend(kind))
            devices.push_back({kind, backend->GetDescription()});
    return devices;
}

int SetDevicePriority(int kind, int slot)
{
    std::lock_guard guard(table_lock);
    if (!table_changed) {
        for (int i = 0; i < kDeviceSlots; i++)
            table[i] = i;
        table_changed = true;
    }
    // From the identity, moving kind 2 to slot 0 gives 2, 1, -1, 3 and so on, and returns 2. Kind
    // 0 is then in no slot, and placing it again returns 10. Clearing the old slot before writing
    // the new one lets a kind move to the slot it already has.
    int old = SlotOf(kind);
    if (old >= 0)
        table[old] = -1;
    if (slot >= 0 && slot < kDeviceSlots)
        table[slot] = kind;
    return old >= 0 ? old : kDeviceSlots;
}

int GetDevicePriority(int kind)
{
    std::lock_guard guard(table_lock);
    return SlotOf(kind);
}

std::unique_ptr<TAVFile> OpenMediaFile(const std::string& path, int streams, std::string* refusal,
                                       std::string* failure)
{
    std::array<int, kDeviceSlots> order;
    {
        std::lock_guard guard(table_lock);
        for (int slot = 0; slot < kDeviceSlots; slot++)
            order[slot] = KindIn(slot);
    }
    const bool both = (streams & TAVFile::StreamVideo) && (streams & TAVFile::StreamAudio);
    std::unique_ptr<TAVFile> aside;
    std::string reason;  // the last backend's: the one that takes any file comes last
    for (int kind : order) {
        if (kind < 0)
            continue;
        std::unique_ptr<TAVFile> backend = CreateBackend(kind);
        if (!backend)
            continue;
        try {
            backend->Open(path, TAVFile::ModeRead, streams, false);
        } catch (const TAVFile::AVFileError& error) {
            // Not raising means a refusal, whatever the backend thought of the file.
            reason = error.what();
            continue;
        }
        if (!backend->GetFailure().empty())
            reason = backend->GetFailure();
        // A refusal with a reason (a picture too large) holds for every backend.
        if (!backend->GetRefusal().empty() && backend->GetMode() != TAVFile::ModeRead) {
            if (refusal)
                *refusal = backend->GetRefusal();
            // A backend already set aside is still returned after this, with the refusal filled in
            // as well.
            break;
        }
        if (backend->GetMode() != TAVFile::ModeRead || backend->GetStreams() == 0)
            continue;
        // A request for sound alone skips this and takes the first backend that delivers it.
        if (both && !(backend->GetStreams() & TAVFile::StreamVideo)) {
            if (!aside)
                aside = std::move(backend);
            continue;
        }
        return backend;
    }
    if (!aside && failure) {
        // What the system says comes first: a missing file or a folder is no media at all.
        struct stat info {};
        if (refusal && !refusal->empty())
            *failure = *refusal;
        else if (::stat(path.c_str(), &info) != 0)
            *failure = std::strerror(errno);
        else if (S_ISDIR(info.st_mode))
            *failure = "is a folder, not a file";
        else if (!S_ISREG(info.st_mode))
            *failure = "not a plain file";
        else
            *failure = reason.empty() ? "no backend reads this file" : reason;
    }
    return aside;
}
