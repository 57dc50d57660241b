#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "controls/BackgroundWorker.h"
#include "graphics/Picture.h"

namespace kar {

// An image control: shows the graphic of the Picture it owns, stretched into
// the whole widget (ignoring proportions) when `stretch` is on, otherwise at
// its natural size in the top-left corner. Repaints when the picture changes.
//
// The paint event never decodes: the graphic is rendered into an image of
// the target's size in device pixels on the control's worker thread, and
// until that image is ready the control shows the previous one. Rendering
// may fail where decoding is deferred (a JPEG with damaged data); such a
// failure is reported through the application's handler guard on the
// user-interface thread, at most once per loaded graphic, and not while
// another error box is open (it waits for that one to close). A hidden
// control, or one whose window is minimised, renders and draws nothing (some
// platforms, such as the offscreen one, still paint minimised windows); it
// is drawn again when its window is restored.
//
// loadFromFileAsync() also reads and decodes on the worker, and remembers
// the stamps of the file it read, so that asking again for an unchanged
// file costs one stat.
//
// Accessible as a graphic (QAccessible::Graphic); its name is the widget's
// accessibleName, its description the file name of the picture last loaded.
class ImageBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool stretch READ stretch WRITE setStretch)
public:
    explicit ImageBox(QWidget* parent = nullptr);
    ~ImageBox() override;

    Picture& picture() { return picture_; }
    const Picture& picture() const { return picture_; }

    // Loads `path` into the picture (Picture::loadFromFile): on success the
    // new graphic replaces the old one and is repainted; on failure throws
    // kar::Error and the previous graphic stays.
    // Cancels a pending loadFromFileAsync().
    void loadFromFile(const std::string& path);

    // Asks for `path` to be shown, without blocking: an unknown extension is
    // thrown at once; everything that touches the file system runs on the
    // worker, even the stat, and its failures are reported through the
    // handler guard. An unchanged file is not read again: the error it gave
    // when it was last read is reported again, and a render error it gave is
    // reported again while the control is shown. Otherwise the file is read,
    // decoded and rendered on the worker, and the new graphic replaces the
    // old one when it is ready. Asking for another path cancels the work for
    // the previous one; asking again for the path on its way does nothing.
    void loadFromFileAsync(const std::string& path);

    // Tests: processes events until no load, render or report of this
    // control is pending, at most `timeoutMs`. False on timeout.
    bool waitUntilIdle(int timeoutMs = 10000);
    // True while a load, a render or a report is pending.
    bool busy() const;
    // Reports held back until the open error box is closed.
    int reportsWaiting() const { return waitingReports_; }

    bool stretch() const { return stretch_; }
    void setStretch(bool on);

    // True once drawing the current graphic has failed (and was reported).
    bool drawFailed() const { return drawFailed_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Work on its way to the worker; `id` tells its delivery from a stale one.
    struct Pending {
        std::uint64_t id = 0;
        std::stop_source stop;
        bool active = false;
    };
    // The last rendered image and the picture it shows.
    struct Shown {
        QImage image;
        std::uint64_t generation = 0;
        QRect target;
    };
    // What the last background load of `path` gave, for the file with
    // `stamp`: the graphic of `generation`, or `error`.
    struct Source {
        bool valid = false;
        std::string path;
        FileStamp stamp;
        bool trusted = false;
        std::exception_ptr error;
        std::uint64_t generation = 0;
        std::exception_ptr renderError;
    };
    struct LoadResult;
    // Where jobs hand their results: the control while it lives, nothing
    // after (a job left running by the worker's shutdown outlives it).
    struct Mailbox {
        std::mutex mutex;
        ImageBox* box = nullptr;
    };
    template <class F>
    static void deliver(const std::shared_ptr<Mailbox>& mailbox, F&& f);

    void pictureChanged();
    void windowStateChanged();
    // The accessible description: the file name of `path`.
    void describe(const std::string& path);
    void report(std::exception_ptr error);
    bool showing() const;
    QRect targetFor() const;
    QSize deviceSize(const QRect& target, qreal ratio) const;
    void cancel(Pending& pending);
    // Loads `path` on the worker; with `known`, the stamps of the file the
    // current source was read from, an unchanged file is not read again.
    void startLoad(const std::string& path, std::optional<FileStamp> known);
    // Reports again what the unchanged file at `path` gave, as loading it
    // again would; false when the source does not stand for that file.
    bool reuseSource(const std::string& path, const FileStamp& stamp);
    void loadDelivered(std::uint64_t id, const std::shared_ptr<LoadResult>& result);
    void requestRender(QSize device);
    void renderDelivered(std::uint64_t id, std::uint64_t generation, const QImage& image,
                         std::exception_ptr error);

    Picture picture_;
    bool stretch_ = false;
    bool drawFailed_ = false;
    bool skippedWhileMinimised_ = false;
    QPointer<QWidget> watchedWindow_;

    std::uint64_t generation_ = 0; // counts the graphics the picture has held
    QSize graphicSize_;            // the current graphic's natural size
    std::uint64_t nextId_ = 0;
    Pending load_;
    std::string loadPath_;
    Pending render_;
    std::uint64_t renderGeneration_ = 0;
    QSize renderSize_;
    int waitingReports_ = 0;
    Shown shown_;
    Source source_;
    std::shared_ptr<Mailbox> mailbox_;
    BackgroundWorker worker_;
};

} // namespace kar
