// Paths for libraries that open files with narrow calls: what
// pathForNarrowCalls gives opens the very file the UTF-8 path names.
#include "base/NarrowPath.h"
#include "base/Platform.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Writes files under names in several scripts through their native paths, then reopens each with
// plain fopen on the path from pathForNarrowCalls. The content read back, not the spelling of the
// path, decides whether it is the same file.
TEST(NarrowPath, TheNarrowFormOpensTheSameFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    const char* names[] = {
        "plain.mdb",
        "Ñandú/Sumbawa.mdb",
        "Łódź/Żółć.mdb",
        "日本/社員.mdb",
        "with space/and 'quote'.mdb",
    };
    int i = 0;
    for (const char* name : names) {
        const std::string path = root + "/" + name;
        const std::filesystem::path native = kar::pathFromUtf8(path);
        // Most names include a folder, which must exist before the stream can create the file.
        std::filesystem::create_directories(native.parent_path());
        // Each file gets its own number, so opening a wrong one shows.
        const std::string content = "file " + std::to_string(i++);
        std::ofstream(native, std::ios::binary) << content;

        const std::string narrow = kar::pathForNarrowCalls(path);
        ASSERT_FALSE(narrow.empty()) << name;
        std::FILE* f = std::fopen(narrow.c_str(), "rb");
        ASSERT_NE(f, nullptr) << name << " as " << narrow;
        char buf[64] = {};
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        EXPECT_EQ(std::string(buf, n), content) << name;
    }
}

TEST(NarrowPath, AsciiPathsStayAsTheyAre)
{
    // Neither separators nor drive letters may be rewritten, and the files need not exist.
    for (const char* path : {"C:\\Karyawan\\Database\\Karyawan.mdb", "/tmp/x.mdb", "relative/x.mdb", ""})
        EXPECT_EQ(kar::pathForNarrowCalls(path), path);
}

} // namespace
