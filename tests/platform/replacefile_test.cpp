// Writing a whole file: never half a file under the name, and never a plain file put in the
// place of a device.

#include "platform/regularfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

namespace fs = std::filesystem;

fs::path Folder()
{
    const fs::path folder = fs::temp_directory_path() / ("montavo-replace-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ReplaceFile, ARegularFileIsReplacedWholeAndNothingIsLeftBeside)
{
    const fs::path folder = Folder();
    const fs::path file = folder / "list.txt";
    ASSERT_TRUE(platform::ReplaceFile(file.string(), "first\n"));
    ASSERT_TRUE(platform::ReplaceFile(file.string(), "second\n"));
    EXPECT_EQ(Read(file), "second\n");
    EXPECT_FALSE(fs::exists(folder / "list.txt.part"));
    // A folder is refused, a missing folder fails: both leave no part behind.
    EXPECT_FALSE(platform::ReplaceFile(folder.string(), "x"));
    EXPECT_FALSE(platform::ReplaceFile((folder / "missing" / "x.txt").string(), "x"));
    fs::remove_all(folder);
}

TEST(ReplaceFile, ADeviceIsWrittenIntoNotReplaced)
{
    const fs::path folder = Folder();
    const fs::path null = folder / "null";
    // A device of our own, as /dev/null is; only root may make one.
    if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        fs::remove_all(folder);
        GTEST_SKIP() << "cannot make a device node here";
    }
    ASSERT_TRUE(platform::ReplaceFile(null.string(), "goes nowhere\n"));
    struct stat info {};
    ASSERT_EQ(::stat(null.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_FALSE(fs::exists(folder / "null.part"));
    fs::remove_all(folder);
}

}  // namespace
