#pragma once

#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QString>
#include <QWidget>

#include "graphics/Picture.h"

class QLabel;
class QPushButton;

namespace kar {

// Draws the graphic of a Picture as large as its contents allow, keeping
// its proportions, centred. Rendering happens into a cached image at the
// screen's pixel ratio whenever the size or the graphic changes, so a picture
// that fails to draw is known at once and then shows nothing. Does not own
// the Picture.
class PictureView : public QFrame {
    Q_OBJECT
public:
    explicit PictureView(Picture* picture, QWidget* parent = nullptr);

    // Renders the picture again at the current size. Returns false (and
    // shows nothing) when drawing throws; never throws itself.
    bool refresh();
    // What the view shows now, in device pixels (its devicePixelRatio is the
    // view's); null when it shows nothing.
    const QImage& rendered() const { return rendered_; }
    // Where a picture of `picture` pixels is drawn in a box of `box`: the
    // largest rectangle of its proportions, centred, at least one pixel.
    static QRect fittedRect(QSize picture, QSize box);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool render();

    Picture* picture_;
    QImage rendered_;
};

// The preview pane beside the open-picture dialog's file list: the selected
// picture fitted into a small box, its size in pixels ("W x H") and a
// button that opens a larger preview window. A path that does not load or
// does not draw shows nothing, without any error box.
class PicturePreview : public QWidget {
    Q_OBJECT
public:
    explicit PicturePreview(QWidget* parent = nullptr);
    ~PicturePreview() override;

    // Shows the picture at `path` (empty: shows nothing). Never throws.
    void setPath(const QString& path);
    QString path() const { return path_; }
    bool hasPicture() const { return !picture_.empty(); }
    // "W x H" while a picture is shown, "" otherwise.
    QString sizeText() const;

    PictureView* view() const { return view_; }
    QPushButton* largerButton() const { return larger_; }

    // Opens the larger preview window modally over the pane.
    void showLarger();

private:
    void clear();

    Picture picture_;
    QString path_;
    PictureView* view_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    QPushButton* larger_ = nullptr;
};

// A window showing a picture larger than the pane: sized to the picture's
// proportions within bounds of the screen, fitted again when resized.
class LargePreviewWindow : public QDialog {
    Q_OBJECT
public:
    LargePreviewWindow(Picture* picture, const QString& title, QWidget* parent = nullptr);
    PictureView* view() const { return view_; }

private:
    PictureView* view_ = nullptr;
};

} // namespace kar
