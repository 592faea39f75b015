#pragma once
// Small documents written by the tests themselves.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "events/impexp.h"
#include "tests/support/cli_run.h"

namespace fixture {

// Writes text to a file of that name in a folder of this test's own; returns its path.
inline std::string WriteFile(const std::string& name, const std::string& text)
{
    const std::filesystem::path path = clirun::TestFolder() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

inline std::string TypeName(const TImpExp& container, size_t event)
{
    return container.types[static_cast<size_t>(container.events.at(event)->Type)].Name;
}

}  // namespace fixture
