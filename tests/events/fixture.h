#pragma once
// Small documents written by the tests themselves.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "events/impexp.h"

namespace fixture {

// A folder of this process's own (test programs of several builds may run at once), removed
// when the process ends.
inline const std::filesystem::path& ProcessFolder()
{
    static const std::filesystem::path folder = [] {
        const std::filesystem::path path =
            std::filesystem::path(testing::TempDir()) / ("montavo_events_" + std::to_string(getpid()));
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ProcessFolder(), ignored);
        });
        return path;
    }();
    return folder;
}

// Writes text to a file of that name in a folder of this test's own; returns its path.
inline std::string WriteFile(const std::string& name, const std::string& text)
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder =
        ProcessFolder() / (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

inline std::string TypeName(const TImpExp& container, size_t event)
{
    return container.types[static_cast<size_t>(container.events.at(event)->Type)].Name;
}

}  // namespace fixture
