// A large table opened first row first: what the user does while the rest
// is still being read gives the same result as on a complete snapshot.

#include "support_store.h"

#include "base/Error.h"
#include "data/Command.h"
#include "data/Connection.h"
#include "data/DataSet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace storetest;

namespace {

// Large enough that reading it takes many slices of a millisecond.
constexpr int kRows = 200000;

const char* const kInsertEmployee =
    "INSERT INTO tbKaryawan (sn, nama, jeniskelamin, tempatlahir, foto) VALUES (?, ?, ?, ?, ?)";

using Copy = StoreCopy;

// What can be seen of a dataset: its state, flags, current row and count,
// then every row (cursor put back where it stood, at the first row when it
// stood at none).
std::string outcome(kar::DataSet& t)
{
    if (!t.active())
        return "closed";
    std::string out = "state " + std::to_string(static_cast<int>(t.state())) + " bof " + std::to_string(t.bof())
        + " eof " + std::to_string(t.eof()) + " at " + std::to_string(t.currentIndex()) + " count "
        + std::to_string(t.recordCount()) + "\ncurrent:";
    if (t.currentIndex() >= 0)
        for (const std::string& v : currentValues(t))
            out += v + "|";
    out += "\nrows:\n";
    if (t.state() != kar::DataSetState::Browse)
        return out;
    t.first();
    while (!t.isEmpty()) {
        for (const std::string& v : currentValues(t))
            out += v + "|";
        out += "\n";
        t.next();
        if (t.eof())
            break;
    }
    return out;
}

std::string fileDigest(const std::string& file)
{
    const Rows r = query(file, "SELECT count(*), max(rowid), total(length(nama)), "
                               "(SELECT group_concat(sn) FROM (SELECT sn FROM tbkaryawan ORDER BY rowid LIMIT 3)), "
                               "(SELECT group_concat(sn) FROM (SELECT sn FROM tbkaryawan ORDER BY rowid DESC LIMIT 3)) "
                               "FROM tbkaryawan");
    std::string out;
    for (const Value& v : r.at(0))
        out += v.value_or("null") + " ";
    return out;
}

class BackgroundRead : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        base_ = new TempDir;
        const std::string file = base_->file("base.mdb");
        makeDatabase(file);
        exec(file, "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < "
                       + std::to_string(kRows)
                       + ") INSERT INTO tbkaryawan SELECT 'k' || i, 'Nama ' || i, "
                         "CASE i % 2 WHEN 0 THEN 'Perempuan' ELSE 'Laki-laki' END, 'Kota ' || (i % 97), "
                         "'/foto/' || i || '.jpg' FROM c");
    }
    static void TearDownTestSuite()
    {
        delete base_;
        base_ = nullptr;
    }

    // A fresh copy of the large file.
    std::string copyOfBase(const std::string& name)
    {
        const std::string file = dir_.file(name);
        std::filesystem::copy_file(base_->file("base.mdb"), file);
        return file;
    }

    // Runs `action` on a copy read first row first (with one slice read, so
    // that the read is in progress) and on a copy read whole; both must end
    // the same, in the dataset and in the file.
    void sameAsComplete(const std::function<void(Copy&)>& action)
    {
        const std::string fileA = copyOfBase("a.mdb");
        const std::string fileB = copyOfBase("b.mdb");
        Copy reading(fileA, true);
        reading.tbkaryawan.readMoreRows(std::chrono::microseconds(200));
        ASSERT_TRUE(reading.tbkaryawan.readingRows());
        Copy complete(fileB, false);
        ASSERT_FALSE(complete.tbkaryawan.readingRows());

        action(reading);
        action(complete);
        EXPECT_EQ(fileDigest(fileA), fileDigest(fileB));
        const std::string a = outcome(reading.tbkaryawan);
        const std::string b = outcome(complete.tbkaryawan);
        EXPECT_EQ(a.substr(0, 300), b.substr(0, 300));
        EXPECT_TRUE(a == b);
    }

    TempDir dir_;
    static TempDir* base_;
};

TempDir* BackgroundRead::base_ = nullptr;

} // namespace

TEST_F(BackgroundRead, FirstRowAtOnceRestInManySlices)
{
    const std::string file = copyOfBase("k.mdb");
    Copy copy(file, true);
    EXPECT_EQ(currentValues(copy.tbkaryawan),
              (std::vector<std::string>{"k1", "Nama 1", "Laki-laki", "Kota 1", "/foto/1.jpg"}));
    EXPECT_TRUE(copy.tbkaryawan.bof());
    EXPECT_FALSE(copy.tbkaryawan.eof());
    EXPECT_FALSE(copy.tbkaryawan.isEmpty());
    int slices = 0;
    while (copy.tbkaryawan.readMoreRows(std::chrono::microseconds(500)))
        ++slices;
    EXPECT_GT(slices, 3);
    EXPECT_FALSE(copy.tbkaryawan.readingRows());
    EXPECT_EQ(copy.tbkaryawan.recordCount(), kRows);
    EXPECT_EQ(currentValues(copy.tbkaryawan)[0], "k1");
}

TEST_F(BackgroundRead, NextPastTheRowsRead)
{
    sameAsComplete([](Copy& c) {
        for (int i = 0; i < 5000; ++i)
            c.tbkaryawan.next();
    });
}

TEST_F(BackgroundRead, Last)
{
    sameAsComplete([](Copy& c) { c.tbkaryawan.last(); });
}

TEST_F(BackgroundRead, NextAtTheEndSetsTheEndFlagOnly)
{
    sameAsComplete([](Copy& c) {
        c.tbkaryawan.last();
        c.tbkaryawan.prior();
        c.tbkaryawan.next();
        c.tbkaryawan.next();
    });
}

TEST_F(BackgroundRead, DeleteTheFirstRow)
{
    sameAsComplete([](Copy& c) { c.tbkaryawan.remove(); });
}

TEST_F(BackgroundRead, PostAnEdit)
{
    sameAsComplete([](Copy& c) {
        c.tbkaryawan.next();
        c.tbkaryawan.fieldByName("nama").setAsString("Diubah");
        c.tbkaryawan.post();
    });
}

TEST_F(BackgroundRead, InsertAndPost)
{
    sameAsComplete([](Copy& c) {
        c.tbkaryawan.insert();
        c.tbkaryawan.fieldByName("sn").setAsString("baru");
        c.tbkaryawan.post();
    });
}

TEST_F(BackgroundRead, Refresh)
{
    sameAsComplete([](Copy& c) {
        c.tbkaryawan.next();
        c.tbkaryawan.refresh();
    });
}

TEST_F(BackgroundRead, Save)
{
    sameAsComplete([](Copy& c) {
        c.save({"baru", "Nama baru", "Perempuan", "Solo", ""});
        // Disconnecting completed the snapshot, which the reopen continues.
        EXPECT_TRUE(c.tbkaryawan.lastOpeningContinued());
    });
}

TEST_F(BackgroundRead, SaveWithAnUnpostedEdit)
{
    sameAsComplete([](Copy& c) {
        c.tbkaryawan.fieldByName("nama").setAsString("Diketik");
        c.save({"baru", "Nama baru", "Perempuan", "Solo", ""});
    });
}

TEST_F(BackgroundRead, CloseAndOpen)
{
    sameAsComplete([](Copy& c) {
        c.tbkaryawan.close();
        c.tbkaryawan.open();
    });
}

// A write of the connection's own reads the rest first: the snapshot is the
// table as it stood when the read began.
TEST_F(BackgroundRead, CommandOnTheSameConnection)
{
    sameAsComplete([](Copy& c) {
        c.ADOCommand1.setCommandText(kInsertEmployee);
        c.ADOCommand1.execute({"lain", "N", "P", "T", ""});
    });
}

// Disconnecting reads the rest, so the snapshot stays whole and readable.
TEST_F(BackgroundRead, Disconnect)
{
    sameAsComplete([](Copy& c) { c.data.setConnected(false); });
}

// A failing read closes the table and says why.
TEST_F(BackgroundRead, FailingReadClosesTheTable)
{
    const std::string file = copyOfBase("k.mdb");
    Copy copy(file, true);
    // Cut the file short behind the connection's back: the pages still to be
    // read are gone.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    std::string message;
    try {
        while (copy.tbkaryawan.readMoreRows(std::chrono::milliseconds(50))) {
        }
    } catch (const kar::Error& e) {
        message = e.message();
    }
    EXPECT_NE(message.find("tbkaryawan: "), std::string::npos) << message;
    EXPECT_FALSE(copy.tbkaryawan.active());
    EXPECT_FALSE(copy.tbkaryawan.readingRows());
}

// When the rest cannot be read as the connection closes, the table says so
// at its next read instead of passing the rows read so far for the whole.
TEST_F(BackgroundRead, FailureWhileDisconnectingComesAtTheNextRead)
{
    const std::string file = copyOfBase("k.mdb");
    Copy copy(file, true);
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    copy.data.setConnected(false);
    EXPECT_TRUE(copy.tbkaryawan.readingRows());
    EXPECT_THROW(copy.tbkaryawan.readMoreRows(std::chrono::milliseconds(1)), kar::Error);
    EXPECT_FALSE(copy.tbkaryawan.active());
}
