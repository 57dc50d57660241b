// Picture loading's fallback: asked only when the file a path names cannot
// be read, for that exact path; its copy decodes as the path's extension
// says; without it, or without a copy, the file's own error stands.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "base/Error.h"
#include "graphics/Picture.h"
#include "graphics/PictureFallback.h"
#include "support_graphics.h"

namespace fs = std::filesystem;
using namespace gfxtest;

namespace {

// A fallback holding copies by path, counting what it is asked.
class Copies : public kar::PictureFallback {
public:
    // Storing under a path that already has a copy replaces it. The version is all that stampOf
    // looks at, so new bytes must come with a new version or their stamp will equal the old one.
    void put(const std::string& path, kar::Bytes bytes, std::uint64_t version)
    {
        std::lock_guard lock(mutex_);
        copies_[path] = {std::move(bytes), version};
    }
    // The request is counted before the lookup, so one that finds no copy still shows in the
    // counter.
    std::optional<kar::FileStamp> stamp(const std::string& path, bool mayWait) override
    {
        std::lock_guard lock(mutex_);
        ++stamps;
        lastMayWait = mayWait;
        auto found = copies_.find(path);
        if (found == copies_.end())
            return std::nullopt;
        return stampOf(found->second.second);
    }
    // Bytes and stamp are taken under one lock, so a put from another thread cannot pair the bytes
    // of one version with the stamp of another.
    std::optional<Copy> copy(const std::string& path, bool mayWait) override
    {
        std::lock_guard lock(mutex_);
        ++copiesRead;
        lastMayWait = mayWait;
        auto found = copies_.find(path);
        if (found == copies_.end())
            return std::nullopt;
        return Copy{found->second.first, stampOf(found->second.second)};
    }
    // Atomic because the tests read these directly, without taking the mutex.
    std::atomic<int> stamps{0}, copiesRead{0};
    std::atomic<bool> lastMayWait{false};

private:
    // The version goes into the inode field and the device is fixed at 1, so equal versions give
    // equal stamps, while versions 1 and 2 give stamps that differ.
    static kar::FileStamp stampOf(std::uint64_t version)
    {
        kar::FileStamp s;
        s.device = 1;
        s.inode = version;
        return s;
    }
    std::mutex mutex_;
    std::map<std::string, std::pair<kar::Bytes, std::uint64_t>> copies_;
};

// Gives each test an empty folder of its own and a fresh Copies installed as the fallback, which
// the test can still fill and query through the shared pointer.
class PictureFallbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureGui();
        // The process id keeps test processes running at the same time apart. Tests within one
        // process reuse the name, so TearDown has to remove the folder.
        folder = fs::temp_directory_path() / ("kar-fallback-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        copies = std::make_shared<Copies>();
        kar::setPictureFallback(copies);
    }
    void TearDown() override
    {
        // The fallback is set globally, so it is cleared here to keep it from answering in later
        // tests.
        kar::setPictureFallback(nullptr);
        fs::remove_all(folder);
    }
    // Only builds the path and creates nothing. The file stays missing unless the test puts one
    // there.
    std::string missing(const std::string& name) const { return (folder / name).string(); }

    fs::path folder;
    std::shared_ptr<Copies> copies;
};

// Needs a non-null pointer, since rethrowing a null one is undefined. Exceptions other than
// kar::Error pass through to the caller.
std::string messageOf(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const kar::Error& error) {
        return error.message();
    }
    return "?";
}

} // namespace

TEST_F(PictureFallbackTest, AFileThatCannotBeReadIsShownFromItsStoredCopy)
{
    const std::string path = missing("siti.bmp");
    copies->put(path, readBytes(fixturePath("bmp", "rgb24.bmp")), 1);

    kar::PictureRead read = kar::readPictureFile(path);
    // The streamed message is evaluated only if the assertion fails, so messageOf is not called
    // with the null error of a successful read.
    ASSERT_TRUE(read.graphic) << messageOf(read.error);
    EXPECT_EQ(read.graphic->size(), QSize(5, 3));
    ASSERT_TRUE(read.stamp);
    EXPECT_TRUE(read.trusted);
    EXPECT_TRUE(copies->lastMayWait) << "the worker may wait for the server";
    EXPECT_EQ(kar::stampPictureFile(path), *read.stamp) << "an unchanged copy keeps its stamp";

    // Going from version 1 to 2 changes the stamp's inode, which is what the next comparison
    // detects.
    copies->put(path, readBytes(fixturePath("bmp", "pal8.bmp")), 2);
    EXPECT_NE(kar::stampPictureFile(path), *read.stamp) << "a changed copy is read again";

    // The user-interface thread's loading asks without waiting.
    EXPECT_TRUE(kar::loadGraphicFromFile(path));
    // Each request overwrites lastMayWait, so this is the flag of the latest one, made by the load
    // just above.
    EXPECT_FALSE(copies->lastMayWait);
}

TEST_F(PictureFallbackTest, AReadableFileWinsAndTheFallbackIsNotAsked)
{
    const std::string path = missing("budi.bmp");
    fs::copy_file(fixturePath("bmp", "rgb24.bmp"), path);
    copies->put(path, readBytes(fixturePath("bmp", "pal8.bmp")), 1);
    kar::PictureRead read = kar::readPictureFile(path);
    ASSERT_TRUE(read.graphic);
    EXPECT_EQ(read.graphic->size(), QSize(5, 3));
    (void)kar::stampPictureFile(path);
    (void)kar::loadGraphicFromFile(path);
    // Covers the read, the stamp and the load together: a single request from any of them would
    // make the sum non-zero.
    EXPECT_EQ(copies->stamps + copies->copiesRead, 0);
}

TEST_F(PictureFallbackTest, WithoutACopyTheFilesOwnErrorStands)
{
    const std::string path = missing("nobody.jpg");
    const std::string expected = "Cannot open file \"" + path + "\". No such file or directory";
    // Reading returns the failure inside its result, while stamping and loading throw it, hence
    // the two ways of checking the same text.
    EXPECT_EQ(messageOf(kar::readPictureFile(path).error), expected);
    try {
        kar::stampPictureFile(path);
        ADD_FAILURE() << "no error";
    } catch (const kar::Error& e) {
        EXPECT_EQ(e.message(), expected);
    }
    try {
        kar::loadGraphicFromFile(path);
        ADD_FAILURE() << "no error";
    } catch (const kar::Error& e) {
        EXPECT_EQ(e.message(), expected);
    }
    // Nor is an extension that names no picture kind rescued by a copy.
    copies->put(missing("siti.txt"), readBytes(fixturePath("bmp", "rgb24.bmp")), 1);
    EXPECT_EQ(messageOf(kar::readPictureFile(missing("siti.txt")).error), "Unknown picture file extension (.txt)");
    // A folder at the path is no picture either.
    fs::create_directory(folder / "album.jpg");
    EXPECT_EQ(messageOf(kar::readPictureFile(missing("album.jpg")).error),
              "Cannot open file \"" + missing("album.jpg") + "\". Is a directory");
}

TEST_F(PictureFallbackTest, ADamagedCopyFailsWithItsDecodersMessage)
{
    const std::string path = missing("rusak.bmp");
    // Four bytes hold the "BM" signature but not a whole bitmap header. The copy is found, so the
    // decoder's message is reported instead of the missing file's.
    copies->put(path, kar::Bytes{'B', 'M', 0, 0}, 1);
    EXPECT_EQ(messageOf(kar::readPictureFile(path).error), "Bitmap image is not valid");
}

TEST_F(PictureFallbackTest, TheCopyIsAskedForThePathAsWritten)
{
    // A Windows path is looked up as the row holds it, not as it is mapped.
    const std::string path = "D:\\Foto\\tidak-ada\\siti.bmp";
    // Copies compares paths as exact strings, so a lookup by the mapped path would miss this entry
    // and leave the graphic null.
    copies->put(path, readBytes(fixturePath("bmp", "rgb24.bmp")), 1);
    EXPECT_TRUE(kar::readPictureFile(path).graphic);
}
