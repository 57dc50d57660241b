// What the import tests share: the real Jet files made by others, a
// temporary folder per test, and reading a register file back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace importtest {

// The folder of real Jet files beside the repository (../shared/legacy).
std::filesystem::path legacyFolder();

// Skips the running test, with a message, when the folder is absent.
#define KAR_NEED_LEGACY_FILES()                                                                              \
    do {                                                                                                     \
        if (!std::filesystem::is_directory(::importtest::legacyFolder()))                                   \
            GTEST_SKIP() << "the Jet files folder " << ::importtest::legacyFolder() << " is absent";        \
    } while (0)

// A fresh empty folder, removed with the fixture.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path dir_;
};

using Row = std::vector<std::optional<std::string>>;

// Every row of tbkaryawan in `file`, ordered by rowid (sqlite3 directly, so
// that a null stays a null).
std::vector<Row> readRegister(const std::filesystem::path& file);

// The file's bytes ("" when it cannot be read).
std::string fileBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::string& bytes);

// Every entry of `folder` (none when it does not exist).
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

} // namespace importtest
