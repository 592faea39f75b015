/*
 * Exercises the table that decides in which slot, and so in which order, the media backends are
 * tried. One test moves kinds between slots, one lists and creates the backends, and one opens a
 * real bitmap series through the order. The table outlives a single test, so a test that changes
 * it has to put the identity order back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "media/bmpfile.h"
#include "media/devices.h"

namespace fs = std::filesystem;

namespace {

std::vector<int> Slots()
{
    std::vector<int> slots(kDeviceSlots, -1);
    for (int kind = 0; kind < kDeviceSlots; kind++)
        if (int slot = GetDevicePriority(kind); slot >= 0)
            slots[size_t(slot)] = kind;
    return slots;
}

// Works from any order, since setting kind k to slot k puts out its holder, and no later call
// takes slot k again.
void RestoreIdentity()
{
    for (int kind = 0; kind < kDeviceSlots; kind++)
        SetDevicePriority(kind, kind);
}

}  // namespace

TEST(DeviceList, PriorityTableMovesKindsBetweenSlots)
{
    EXPECT_EQ(Slots(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(GetDevicePriority(10), -1);

    // The result is the slot the kind had before, here 2; that slot is left empty, as the -1 below
    // shows.
    EXPECT_EQ(SetDevicePriority(2, 0), 2);  // the AVI backend loses its slot
    EXPECT_EQ(Slots(), (std::vector<int>{2, 1, -1, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(GetDevicePriority(0), -1);

    EXPECT_EQ(SetDevicePriority(1, 10), 1);  // out of the order
    EXPECT_EQ(GetDevicePriority(1), -1);
    EXPECT_EQ(SetDevicePriority(1, -1), kDeviceSlots);  // it had no slot
    // Kind 0 was put out above, so it also reports kDeviceSlots for having had none.
    EXPECT_EQ(SetDevicePriority(0, 2), kDeviceSlots);
    EXPECT_EQ(Slots(), (std::vector<int>{2, -1, 0, 3, 4, 5, 6, 7, 8, 9}));

    RestoreIdentity();
    EXPECT_EQ(Slots(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(DeviceList, ListsTheBackendsItCanMake)
{
    TAVFileDeviceList devices = ListDevices();
    std::vector<int> kinds;
    for (const TAVFileDevice& device : devices) {
        kinds.push_back(device.Kind);
        std::unique_ptr<TAVFile> backend = CreateBackend(device.Kind);
        ASSERT_NE(backend, nullptr);
        EXPECT_EQ(device.Description, backend->GetDescription());
        EXPECT_EQ(backend->GetMode(), TAVFile::ModeClosed);
    }
    EXPECT_EQ(kinds, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(devices[0].Description, "Video for Windows file input and output");
    EXPECT_EQ(devices[1].Description, "BMP file input and output");
    EXPECT_EQ(devices[2].Description, "FFmpeg file input and output");
    // Kinds 3 and 9 have slots in the table but no backend; 10 and -1 lie outside it.
    for (int kind : {3, 9, 10, -1})
        EXPECT_EQ(CreateBackend(kind), nullptr) << kind;
}

TEST(DeviceList, OpensWithTheFirstBackendInTheOrderThatTakesTheFile)
{
    const fs::path folder = fs::temp_directory_path() / ("montavo-devices-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::vector<uint32_t> pixels(4, 0);
    const std::string series = (folder / "frame0001.bmp").string();
    ASSERT_TRUE(WriteBitmapFile(series, reinterpret_cast<uint8_t*>(pixels.data()), 2, 2));

    std::unique_ptr<TAVFile> file = OpenMediaFile(series, TAVFile::StreamVideo | TAVFile::StreamAudio);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetDescription(), "BMP file input and output");
    EXPECT_EQ(file->GetMode(), TAVFile::ModeRead);
    // Both streams were asked for; having only video is enough.
    EXPECT_EQ(file->GetStreams(), TAVFile::StreamVideo);

    EXPECT_EQ(OpenMediaFile((folder / "nothing.bmp").string(), TAVFile::StreamVideo), nullptr);
    fs::remove_all(folder);
}
