#pragma once

#include <exception>
#include <string>

#include <QPointer>
#include <QWidget>

#include "graphics/Picture.h"

namespace kar {

// An image control: shows the graphic of the Picture it owns, stretched into
// the whole widget (ignoring proportions) when `stretch` is on, otherwise at
// its natural size in the top-left corner. Repaints when the picture changes.
//
// Drawing may fail where decoding is deferred (a JPEG with damaged data).
// Such a failure is not reported inside paintEvent (no nested loop may run
// there) but queued to the application's error box, at most once per
// loaded graphic, and not while another error box is open (it waits for
// that one to close). A hidden control, or one whose window is minimised, draws
// nothing (some platforms, such as the offscreen one, still paint minimised
// windows); it is drawn again when its window is restored.
//
// Accessible as a graphic (QAccessible::Graphic); its name and description
// are the widget's accessibleName / accessibleDescription.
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
    void loadFromFile(const std::string& path);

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
    void pictureChanged();
    void windowStateChanged();
    void report(std::exception_ptr error);

    Picture picture_;
    bool stretch_ = false;
    bool drawFailed_ = false;
    bool skippedWhileMinimised_ = false;
    QPointer<QWidget> watchedWindow_;
};

} // namespace kar
