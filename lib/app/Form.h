#pragma once

#include <initializer_list>

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;

namespace kar {

class DataSource;

// Base of the program's windows. The window's name is its objectName().
class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~Form() override;

    // The data source of this window called `name`, or nullptr.
    virtual DataSource* findDataSource(const QString& name);

    // Make visible and bring to the front.
    void showAndRaise();

    // Where a window whose outer frame is `frame` goes so that all of it
    // lies in `area` (a screen's available area), moved as little as
    // possible and never resized: `frame`'s own corner when it fits; a
    // frame larger than the area keeps its top-left corner (and with it the
    // title bar) inside.
    static QPoint placedInside(const QRect& frame, const QRect& area);
    // Moves this window by placedInside() into the available area of its
    // screen. Done at every show, and once more half a second later, when
    // the window manager has framed the window (its frame is known only then).
    void keepOnScreen();

    // Keeps this top-level window off the taskbar and the pager, by the
    // platform's own hint, each time it is shown; its stacking stays that of
    // an ordinary window. Off by default.
    void setSkipTaskbar(bool on) { skipTaskbar_ = on; }
    bool skipTaskbar() const { return skipTaskbar_; }

protected:
    // The definition's face "MS Sans Serif" is used where it exists, else a
    // face of nearly the same widths (substitutes installed by the first
    // Form). Lets `labels` grow (never shrink) from their top-left corner to
    // their captions, since a wider face must not cut one.
    void fitLabels(std::initializer_list<QLabel*> labels);

    // Called (through the guard) when the close box is pressed; return false
    // to keep the window open. The default accepts.
    virtual bool canClose() { return true; }
    void closeEvent(QCloseEvent* event) override;
    // Qt sends this before it maps the native window.
    void showEvent(QShowEvent* event) override;
    // Tells the application which of its windows the user is in.
    void changeEvent(QEvent* event) override;

private:
    bool skipTaskbar_ = false;
};

// Implemented by data-aware controls; their binding is data in the .ui file
// (dynamic properties "dataSource" = "FInputKaryawan.dskar", "dataField").
class DataBound {
public:
    virtual ~DataBound() = default;
    virtual QString dataSourceReference() const = 0;
    virtual bool isBound() const = 0;
    // May throw kar::Error ("<control>: Field '<name>' not found").
    virtual void bindDataSource(DataSource* source) = 0;
};

} // namespace kar
