// The image control on a photo whose file cannot be read but whose copy is
// stored elsewhere: shown from the copy without a box, the copy read once
// while it stays the same, read again when it changes; the file's own error
// box once there is no copy either.

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include <QFile>
#include <QImage>
#include <QTest>

#include "support_app.h"

#include "app/Application.h"
#include "base/Error.h"
#include "controls/ImageBox.h"
#include "graphics/PictureFallback.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

std::string fixture(const char* relative)
{
    return std::string(KAR_TEST_DATA) + "/" + relative;
}

Bytes bytesOf(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::ReadOnly);
    const QByteArray all = f.readAll();
    return Bytes(all.begin(), all.end());
}

class Copies : public kar::PictureFallback {
public:
    void put(const std::string& path, Bytes bytes, std::uint64_t version)
    {
        std::lock_guard lock(mutex_);
        copies_[path] = {std::move(bytes), version};
    }
    void remove(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        copies_.erase(path);
    }
    std::optional<kar::FileStamp> stamp(const std::string& path, bool) override
    {
        std::lock_guard lock(mutex_);
        auto found = copies_.find(path);
        return found == copies_.end() ? std::nullopt : std::optional(stampOf(found->second.second));
    }
    std::optional<Copy> copy(const std::string& path, bool mayWait) override
    {
        std::lock_guard lock(mutex_);
        ++reads;
        if (!mayWait && onlyAfterAWait)
            return std::nullopt;
        auto found = copies_.find(path);
        if (found == copies_.end())
            return std::nullopt;
        return Copy{found->second.first, stampOf(found->second.second)};
    }
    std::atomic<int> reads{0};
    std::atomic<bool> onlyAfterAWait{false}; // as a server not asked yet

private:
    static kar::FileStamp stampOf(std::uint64_t version)
    {
        kar::FileStamp s;
        s.device = 1;
        s.inode = version;
        return s;
    }
    std::mutex mutex_;
    std::map<std::string, std::pair<Bytes, std::uint64_t>> copies_;
};

} // namespace

class TestImageBoxFallback : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        boxes_.clear();
        app_ = apptest::recordingApplication(boxes_);
        copies_ = std::make_shared<Copies>();
        kar::setPictureFallback(copies_);
    }
    void cleanup()
    {
        kar::setPictureFallback(nullptr);
        app_.reset();
    }

    void aMissingFileIsShownFromItsCopyReadOnceWhileUnchanged()
    {
        const std::string path = (fs::temp_directory_path() / "kar-no-such-folder" / "siti.bmp").string();
        copies_->put(path, bytesOf(fixture("bmp/rgb24.bmp")), 1);
        kar::ImageBox box;
        box.resize(89, 121);
        box.setStretch(true);
        box.show();
        for (int tick = 0; tick < 10; ++tick) {
            box.loadFromFileAsync(path);
            QVERIFY(box.waitUntilIdle());
        }
        QVERIFY(boxes_.empty());
        QVERIFY(box.picture().graphic());
        QCOMPARE(box.picture().graphic()->size(), QSize(5, 3));
        QCOMPARE(copies_->reads.load(), 1);

        // The copy changes (another machine saved a new photo for the path).
        QImage wide(7, 2, QImage::Format_RGB32);
        wide.fill(Qt::blue);
        const std::string other = (fs::temp_directory_path() / "kar-fallback-wide.bmp").string();
        QVERIFY(wide.save(QString::fromStdString(other), "BMP"));
        copies_->put(path, bytesOf(other), 2);
        fs::remove(other);
        box.loadFromFileAsync(path);
        QVERIFY(box.waitUntilIdle());
        QCOMPARE(copies_->reads.load(), 2);
        QCOMPARE(box.picture().graphic()->size(), QSize(7, 2));
        QVERIFY(boxes_.empty());

        // Neither the file nor a copy: the file's own error, as always.
        copies_->remove(path);
        box.loadFromFileAsync(path);
        QVERIFY(box.waitUntilIdle());
        QCOMPARE(boxes_.size(), size_t(1));
        QCOMPARE(boxes_[0], QString::fromStdString("Cannot open file \"" + path + "\". No such file or directory."));
    }

    void theEntryWindowsLoadWaitsForTheCopyOffItsThread()
    {
        const std::string path = (fs::temp_directory_path() / "kar-no-such-folder" / "budi.bmp").string();
        copies_->put(path, bytesOf(fixture("bmp/rgb24.bmp")), 1);
        copies_->onlyAfterAWait = true;
        kar::ImageBox box;
        box.resize(95, 121);
        box.setStretch(true);
        box.show();
        box.loadFromFile(path); // does not throw: the copy comes from the worker
        QVERIFY(box.waitUntilIdle());
        QVERIFY(boxes_.empty());
        QVERIFY(box.picture().graphic());
        QCOMPARE(box.picture().graphic()->size(), QSize(5, 3));

        // No copy either: the file's own error, in one box.
        const std::string nobody = (fs::temp_directory_path() / "kar-no-such-folder" / "nobody.bmp").string();
        box.loadFromFile(nobody);
        QVERIFY(box.waitUntilIdle());
        QCOMPARE(boxes_.size(), size_t(1));
        QCOMPARE(boxes_[0], QString::fromStdString("Cannot open file \"" + nobody + "\". No such file or directory."));
        QCOMPARE(box.picture().graphic()->size(), QSize(5, 3)); // the previous picture stays

        // A damaged file is its decoder's error, thrown at once as always.
        const std::string damaged = (fs::temp_directory_path() / "kar-fallback-damaged.bmp").string();
        {
            QFile f(QString::fromStdString(damaged));
            f.open(QIODevice::WriteOnly);
            f.write("BM");
        }
        bool thrown = false;
        try {
            box.loadFromFile(damaged);
        } catch (const kar::Error& e) {
            thrown = true;
            QCOMPARE(QString::fromStdString(e.message()), QStringLiteral("Bitmap image is not valid"));
        }
        fs::remove(damaged);
        QVERIFY(thrown);
    }

private:
    std::unique_ptr<kar::Application> app_;
    std::vector<QString> boxes_;
    std::shared_ptr<Copies> copies_;
};

QTEST_MAIN(TestImageBoxFallback)
#include "test_imagebox_fallback.moc"
