#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>

#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QString>
#include <QWidget>

#include "controls/BackgroundWorker.h"
#include "graphics/Picture.h"

class QLabel;
class QPushButton;

namespace kar {

// Draws the graphic of a Picture as large as its contents allow, keeping
// its proportions, centred. The picture is rendered into an image at the
// screen's pixel ratio whenever the size or the graphic changes, on a worker
// thread, within the budget of the area drawn (Graphic::renderLarge): a
// detailed metafile may take up to about a second there, and the window
// keeps answering meanwhile. Until the new image is ready the view shows
// the last one of the same graphic scaled into place (while the window is
// resized), else nothing; a newer render, hiding the view or destroying it
// stops the one under way. A picture that fails to draw shows nothing. Does not own the
// Picture, and its graphic is not replaced while a render of it is pending
// without refresh() being called.
//
// Views that show the same Picture share one worker (pass the first view's
// worker() to the others), so that its graphic is used by one thread at a time.
class PictureView : public QFrame {
    Q_OBJECT
public:
    explicit PictureView(Picture* picture, QWidget* parent = nullptr,
                         std::shared_ptr<BackgroundWorker> worker = nullptr);
    ~PictureView() override;

    // Renders the picture again at the current size, off the user-interface
    // thread; drawn() tells the outcome. Shows nothing until then. Never throws.
    void refresh();
    // What the view shows now, in device pixels (its devicePixelRatio is the
    // view's); null when it shows nothing.
    const QImage& rendered() const { return rendered_; }
    // True while a render is under way.
    bool busy() const { return pending_.active; }
    // Tests: processes events until no render is under way, at most
    // `timeoutMs`. False on timeout.
    bool waitUntilIdle(int timeoutMs = 10000);
    // The thread this view renders on.
    const std::shared_ptr<BackgroundWorker>& worker() const { return worker_; }
    // Where a picture of `picture` pixels is drawn in a box of `box`: the
    // largest rectangle of its proportions, centred, at least one pixel.
    static QRect fittedRect(QSize picture, QSize box);

signals:
    // A render asked for by refresh() has finished: `shown` is false when
    // drawing threw (the view then shows nothing) or there is no picture.
    void drawn(bool shown);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Where jobs hand their results: the view while it lives, nothing after
    // (a job left running by the worker's shutdown outlives it).
    struct Mailbox {
        std::mutex mutex;
        PictureView* view = nullptr;
    };
    struct Pending {
        std::uint64_t id = 0;
        std::stop_source stop;
        bool active = false;
    };
    void cancel();
    void delivered(std::uint64_t id, const QImage& image, const std::shared_ptr<Graphic>& graphic);

    Picture* picture_;
    QImage rendered_;
    // The graphic rendered_ shows, and where in rendered_ it lies.
    std::weak_ptr<Graphic> renderedOf_;
    QRect renderedPlace_;
    // What is shown while a render is pending: the last image of the same
    // graphic, its place in it, and the graphic's natural size.
    QImage interim_;
    QRect interimPlace_;
    QSize graphicSize_;
    // The last refresh was stopped before it was done (the view was hidden).
    bool stale_ = false;
    std::uint64_t nextId_ = 0;
    Pending pending_;
    std::shared_ptr<Mailbox> mailbox_;
    std::shared_ptr<BackgroundWorker> worker_;
};

// The preview pane beside the open-picture dialog's file list: the selected
// picture fitted into a small box, its size in pixels ("W x H") and a
// button that opens a larger preview window. The size and the button come
// with the picture, once it is drawn. A path that does not load or does not
// draw shows nothing, without any error box.
class PicturePreview : public QWidget {
    Q_OBJECT
public:
    explicit PicturePreview(QWidget* parent = nullptr);
    ~PicturePreview() override;

    // Shows the picture at `path` (empty: shows nothing): loads it at once
    // and draws it on the view's worker. Never throws.
    void setPath(const QString& path);
    QString path() const { return path_; }
    bool hasPicture() const { return !picture_.empty(); }
    // "W x H" while a picture is shown, "" otherwise.
    QString sizeText() const;

    PictureView* view() const { return view_; }
    QPushButton* largerButton() const { return larger_; }

    // Tests: processes events until the picture is drawn (or has failed),
    // at most `timeoutMs`. False on timeout.
    bool waitUntilIdle(int timeoutMs = 10000) { return view_->waitUntilIdle(timeoutMs); }

    // Opens the larger preview window modally over the pane.
    void showLarger();

private:
    void clear();
    void drawn(bool shown);

    Picture picture_;
    QString path_;
    PictureView* view_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QPushButton* larger_ = nullptr;
};

// A window showing a picture larger than the pane: sized to the picture's
// proportions within bounds of the screen, fitted again when resized. Drawn
// on `worker` when given (the pane's, which shows the same picture), else on
// a worker of its own; closing the window stops a draw under way.
class LargePreviewWindow : public QDialog {
    Q_OBJECT
public:
    LargePreviewWindow(Picture* picture, const QString& title, QWidget* parent = nullptr,
                       std::shared_ptr<BackgroundWorker> worker = nullptr);
    PictureView* view() const { return view_; }

private:
    PictureView* view_ = nullptr;
};

} // namespace kar
