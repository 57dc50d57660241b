/*
 * Draws a row of glyph buttons and turns presses on them into calls on the dataset behind the
 * linked data source. The constructor makes the buttons once, and a press by mouse, shortcut,
 * keypad Enter or click() ends in runAction. State flows the other way through the link: a
 * notification leads to updateButtons, which reads the dataset's flags and enables or disables
 * each button. Both paths start from source_, which is null while unbound, set before linking and
 * cleared before unlinking. The Button values index the buttons, the names and the keys alike, so
 * the enum and both tables must keep one order.
 */
#include "controls/DBNavigator.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QResizeEvent>
#include <QShortcut>
#include <QToolButton>

#include "app/Application.h"
#include "base/Translate.h"
#include "controls/DBEdit.h"
#include "data/DataSet.h"

namespace kar {
namespace {

// The buttons' glyphs, drawn as vectors at whatever size and pixel ratio the
// style asks for, on a 10 x 10 grid, in the button's own palette: its button
// text colour, the disabled one for a disabled button, so that they read in
// dark themes as well as light ones.
class GlyphEngine : public QIconEngine {
public:
    // The button is held through a QPointer, because a copy of the icon can outlive it; color()
    // then falls back to the application's palette.
    GlyphEngine(DBNavigator::Button b, QWidget* button) : button_(b), owner_(button) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State /*state*/) override
    {
        // drawGlyph changes the pen and brush and this method the render hints, so the caller's
        // painter gets its state back at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The shorter side carries the grid and the glyph is centred along the longer one: a 20 x
        // 10 rectangle gives side 10, unit 1 and an origin 5 pixels in from the left.
        const qreal side = qMin(rect.width(), rect.height());
        const qreal unit = side / 10.0;
        const QPointF origin(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
        drawGlyph(painter, origin, unit, color(mode));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is in device pixels already; `scale` is the pixel ratio.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pm(size);
        // A new QPixmap has undefined contents, and the glyph covers only part of it.
        pm.fill(Qt::transparent);
        {
            // The painter must end before the pixel ratio is set. While painting the ratio is
            // still 1, so one painter unit is one device pixel, which the snapping in drawGlyph
            // relies on.
            QPainter p(&pm);
            paint(&p, QRect(QPoint(0, 0), size), mode, state);
        }
        pm.setDevicePixelRatio(scale > 0 ? scale : 1.0);
        return pm;
    }

    QIconEngine* clone() const override { return new GlyphEngine(button_, owner_); }
    QString key() const override { return QStringLiteral("kar-navigator-glyph"); }

private:
    QColor color(QIcon::Mode mode) const
    {
        const QPalette palette = owner_ ? owner_->palette() : QGuiApplication::palette();
        // Only Disabled mode takes the disabled colour; Normal, Active and Selected all look the
        // same, so the glyph does not change under the mouse.
        return palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText);
    }

    void drawGlyph(QPainter* p, QPointF o, qreal u, const QColor& color) const
    {
        auto pt = [&](qreal x, qreal y) { return o + QPointF(x * u, y * u); };
        // Bars snap to whole device pixels (the glyph is drawn at device
        // size), so that their edges are crisp at every pixel ratio.
        auto snap = [](qreal v) { return std::round(v); };
        // Rounds the two corners rather than the size, and keeps at least one pixel each way so
        // that a thin bar never vanishes. With origin 0 and unit 1, box(2, 1.5, 1.2, 7) runs from
        // 2 to 3 across (3.2 rounded) and from 2 to 9 down (1.5 and 8.5 rounded): 1 x 7 pixels.
        auto box = [&](qreal x, qreal y, qreal w, qreal h) {
            const QPointF a = pt(x, y), b = pt(x + w, y + h);
            const qreal left = snap(a.x()), top = snap(a.y());
            return QRectF(left, top, std::max<qreal>(1, snap(b.x()) - left), std::max<qreal>(1, snap(b.y()) - top));
        };
        auto triangle = [&](QPointF a, QPointF b, QPointF c) {
            QPainterPath path;
            path.moveTo(a);
            path.lineTo(b);
            path.lineTo(c);
            path.closeSubpath();
            p->fillPath(path, color);
        };
        // The width is in grid units, so the strokes of Post and Cancel grow with the glyph.
        QPen pen(color, 1.6 * u, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
        switch (button_) {
        case DBNavigator::First:
            p->fillRect(box(2, 1.5, 1.2, 7), color);
            triangle(pt(8, 1.5), pt(8, 8.5), pt(4.5, 5));
            break;
        case DBNavigator::Prior:
            triangle(pt(6.75, 1.5), pt(6.75, 8.5), pt(3.25, 5));
            break;
        case DBNavigator::Next:
            triangle(pt(3.25, 1.5), pt(3.25, 8.5), pt(6.75, 5));
            break;
        case DBNavigator::Last:
            triangle(pt(2, 1.5), pt(2, 8.5), pt(5.5, 5));
            p->fillRect(box(6.8, 1.5, 1.2, 7), color);
            break;
        case DBNavigator::Insert:
            p->fillRect(box(4.2, 1.5, 1.6, 7), color);
            p->fillRect(box(1.5, 4.2, 7, 1.6), color);
            break;
        case DBNavigator::Delete:
            p->fillRect(box(1.5, 4.2, 7, 1.6), color);
            break;
        case DBNavigator::Edit:
            triangle(pt(1.5, 7.5), pt(8.5, 7.5), pt(5, 2.5));
            break;
        case DBNavigator::Post: {
            p->setPen(pen);
            p->setBrush(Qt::NoBrush);
            QPainterPath check;
            check.moveTo(pt(1.8, 5.2));
            check.lineTo(pt(4, 7.5));
            check.lineTo(pt(8.3, 2.3));
            p->drawPath(check);
            break;
        }
        case DBNavigator::Cancel:
            p->setPen(pen);
            p->drawLine(pt(2.3, 2.3), pt(7.7, 7.7));
            p->drawLine(pt(7.7, 2.3), pt(2.3, 7.7));
            break;
        case DBNavigator::Refresh: {
            QPen arc(color, 1.4 * u, Qt::SolidLine, Qt::FlatCap);
            p->setPen(arc);
            p->setBrush(Qt::NoBrush);
            // Three quarters of a circle, clockwise from the top, ending at
            // an arrowhead that points on round.
            p->drawArc(box(1.8, 1.8, 6.4, 6.4), 90 * 16, -270 * 16);
            triangle(pt(5, 0.4), pt(5, 4.2), pt(2.6, 2.3));
            break;
        }
        }
    }

    DBNavigator::Button button_;
    QPointer<QWidget> owner_;
};

} // namespace

namespace {

// The navigator is a tool bar to assistive technology, its buttons inside.
QAccessibleInterface* navigatorAccessible(const QString& className, QObject* object)
{
    // The comparison is with the qualified name from the meta-object, so renaming the class or its
    // namespace means changing this string too.
    if (object && object->isWidgetType() && className == QLatin1String("kar::DBNavigator"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::ToolBar);
    // Null tells Qt that this factory does not handle the object, which leaves it to the others.
    return nullptr;
}

} // namespace

DBNavigator::DBNavigator(QWidget* parent)
    : QWidget(parent)
{
    // A static local is initialised once, so the first navigator installs the factory for the
    // whole process and later ones skip it.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(navigatorAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setAccessibleName(QString::fromStdString(translate("DBNavigator", "Record navigator")));
    setFocusPolicy(Qt::NoFocus);
    // The buttons are children of the navigator, which deletes them. The loop has to fill every
    // slot before layoutButtons or updateButtons runs, as both use the pointers without a null
    // test.
    for (int i = 0; i < kButtonCount; ++i) {
        const auto b = static_cast<Button>(i);
        auto* button = new QToolButton(this);
        // The object name stays English, so lookups by name work in any language; the accessible
        // name is the translated one.
        button->setObjectName(buttonName(b));
        button->setAccessibleName(displayName(b));
        // The button's own shortcut, so that its accessible action reports
        // the key; it fires only while the button is enabled and visible.
        button->setShortcut(shortcut(b));
        button->setToolTip(QStringLiteral("%1 (%2)").arg(displayName(b),
                                                         shortcut(b).toString(QKeySequence::NativeText)));
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        button->setIcon(QIcon(new GlyphEngine(b, button)));
        button->setIconSize(QSize(10, 10));
        // Nothing is bound yet; updateButtons turns buttons on once there is an open dataset.
        button->setEnabled(false);
        connect(button, &QToolButton::clicked, this, [this, b] { runAction(b); });
        buttons_[static_cast<size_t>(i)] = button;
    }
    // Ctrl+Enter on the keypad posts too; Post's own key is Ctrl+Return.
    auto* keypadPost = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    // This shortcut belongs to the navigator and not to the Post button, so it stays live while
    // Post is disabled and has to test that itself. animateClick() leads to the same clicked
    // signal as the mouse.
    connect(keypadPost, &QShortcut::activated, this, [this] {
        if (button(Post)->isEnabled())
            button(Post)->animateClick();
    });
    layoutButtons();
}

// Unlinks so that the source does not go on notifying a destroyed navigator. If the source went
// first, dataSourceDestroyed has already cleared source_.
DBNavigator::~DBNavigator()
{
    if (source_)
        source_->removeLink(this);
}

namespace {

// Indexed by Button, as is kKeys below. QT_TRANSLATE_NOOP only marks the text for extraction and
// leaves it in English: buttonName returns it as it stands, displayName translates it at each
// call.
const char* const kNames[DBNavigator::kButtonCount] = {
    QT_TRANSLATE_NOOP("DBNavigator", "First"),
    QT_TRANSLATE_NOOP("DBNavigator", "Prior"),
    QT_TRANSLATE_NOOP("DBNavigator", "Next"),
    QT_TRANSLATE_NOOP("DBNavigator", "Last"),
    QT_TRANSLATE_NOOP("DBNavigator", "Insert"),
    QT_TRANSLATE_NOOP("DBNavigator", "Delete"),
    QT_TRANSLATE_NOOP("DBNavigator", "Edit"),
    QT_TRANSLATE_NOOP("DBNavigator", "Post"),
    QT_TRANSLATE_NOOP("DBNavigator", "Cancel"),
    QT_TRANSLATE_NOOP("DBNavigator", "Refresh"),
};

// The keys of data-entry programs, where they are free: Ctrl+Insert is the
// edit boxes' Copy, Ctrl+Delete their delete-a-word, Ctrl+Z their Undo and
// Esc must do nothing, so Insert, Delete and Cancel go with Alt.
const QKeyCombination kKeys[DBNavigator::kButtonCount] = {
    Qt::CTRL | Qt::Key_Home,
    Qt::CTRL | Qt::Key_PageUp,
    Qt::CTRL | Qt::Key_PageDown,
    Qt::CTRL | Qt::Key_End,
    Qt::ALT | Qt::Key_Insert,
    Qt::ALT | Qt::Key_Delete,
    QKeyCombination(Qt::Key_F2),
    Qt::CTRL | Qt::Key_Return,
    Qt::ALT | Qt::Key_Backspace,
    QKeyCombination(Qt::Key_F5),
};

} // namespace

QString DBNavigator::buttonName(Button b)
{
    const int i = static_cast<int>(b);
    // A value cast from outside the enum, such as 10 or -1, gives an empty string instead of
    // reading past the table; displayName and shortcut do likewise.
    return i >= 0 && i < kButtonCount ? QString::fromLatin1(kNames[i]) : QString();
}

QString DBNavigator::displayName(Button b)
{
    const int i = static_cast<int>(b);
    return i >= 0 && i < kButtonCount ? QString::fromStdString(translate("DBNavigator", kNames[i])) : QString();
}

QKeySequence DBNavigator::shortcut(Button b)
{
    const int i = static_cast<int>(b);
    return i >= 0 && i < kButtonCount ? QKeySequence(kKeys[i]) : QKeySequence();
}

bool DBNavigator::isNavigatorKey(QKeyCombination key)
{
    // Ctrl+Enter is the constructor's extra key for Post and is not in kKeys. DBEdit strips the
    // keypad modifier before it asks, so the keypad's Enter matches here.
    if (key == (Qt::CTRL | Qt::Key_Enter))
        return true;
    for (const QKeyCombination k : kKeys)
        if (k == key)
            return true;
    return false;
}

QString DBNavigator::dataSourceReference() const
{
    return property("dataSource").toString();
}

bool DBNavigator::isBound() const
{
    return source_ != nullptr;
}

DataSet* DBNavigator::dataSet() const
{
    return source_ ? source_->dataSet() : nullptr;
}

void DBNavigator::bindDataSource(DataSource* source)
{
    // Binding the same source again must not add a second link.
    if (source == source_)
        return;
    unbind();
    if (!source)
        return;
    // Set before addLink, which answers with a notification: updateButtons then already finds the
    // new dataset.
    source_ = source;
    source_->addLink(this);
    updateButtons();
}

void DBNavigator::unbind()
{
    if (source_) {
        DataSource* old = source_;
        // Cleared first, so that a notification arriving during the removal finds the navigator
        // unbound.
        source_ = nullptr;
        old->removeLink(this);
    }
    updateButtons();
}

// The source is going away by itself, so the pointer is dropped without a call to removeLink.
void DBNavigator::dataSourceDestroyed()
{
    source_ = nullptr;
    updateButtons();
}

// The arguments are ignored in all four handlers: the states are read afresh from the dataset, so
// it does not matter which notification comes or in what order.
void DBNavigator::activeChanged(bool /*active*/) { updateButtons(); }
void DBNavigator::dataSetChanged() { updateButtons(); }
void DBNavigator::recordChanged(const Field* /*field*/) { updateButtons(); }
void DBNavigator::stateChanged(DataSetState /*state*/) { updateButtons(); }

// The one place that decides which buttons are enabled.
void DBNavigator::updateButtons()
{
    DataSet* ds = dataSet();
    // Every flag below starts from this one, so a null dataset is not dereferenced and a closed
    // one leaves all the buttons disabled.
    const bool open = ds && ds->active();
    const bool bof = open && ds->bof();
    const bool eof = open && ds->eof();
    const bool canModify = open && ds->canModify();
    const bool editing = open && (ds->state() == DataSetState::Edit || ds->state() == DataSetState::Insert);

    std::array<bool, kButtonCount> on{};
    on[First] = open && !bof;
    on[Prior] = open && !bof;
    on[Next] = open && !eof;
    on[Last] = open && !eof;
    on[Insert] = canModify;
    // Both ends at once means there is no row to delete. An empty table that can be modified, not
    // in edit, therefore enables just Insert, Edit and Refresh.
    on[Delete] = canModify && !(bof && eof);
    on[Edit] = canModify && !editing;
    on[Post] = editing;
    on[Cancel] = editing;
    on[Refresh] = canModify;
    for (int i = 0; i < kButtonCount; ++i)
        buttons_[static_cast<size_t>(i)]->setEnabled(on[static_cast<size_t>(i)]);
}

void DBNavigator::click(Button b)
{
    QToolButton* button = this->button(b);
    // Qt itself blocks the mouse and the shortcut on a disabled button; a call from code needs
    // this test to get the same result.
    if (button && button->isEnabled())
        runAction(b);
}

void DBNavigator::runAction(Button b)
{
    Application* app = Application::instance();
    auto action = [this, b, app] {
        // Looked up when the action runs; without a dataset it does nothing.
        DataSet* ds = dataSet();
        if (!ds)
            return;
        switch (b) {
        case First: ds->first(); break;
        case Prior: ds->prior(); break;
        case Next: ds->next(); break;
        case Last: ds->last(); break;
        case Insert: ds->insert(); break;
        case Edit: ds->edit(); break;
        case Post: ds->post(); break;
        case Cancel: ds->cancel(); break;
        case Refresh: ds->refresh(); break;
        case Delete: {
            BoxRequest confirm;
            confirm.caption = QStringLiteral("Confirm");
            confirm.text = QStringLiteral("Delete record?");
            confirm.icon = BoxIcon::Question;
            confirm.buttons = {BoxButton::Ok, BoxButton::Cancel};
            confirm.defaultButton = BoxButton::Ok;
            confirm.centerOnScreen = true;
            // Without an Application nobody can be asked, so nothing is deleted; any answer but Ok
            // has the same effect. The return leaves only the lambda, and updateButtons still
            // follows.
            if (!app || app->messageBox(confirm) != BoxButton::Ok)
                return;
            // The box ran a nested loop: the dataset may have been closed
            // meanwhile (a save's reopen), which remove() reports.
            ds->remove();
            break;
        }
        }
    };
    runGuarded(action);
    // Reached after a failed action too, so the buttons match whatever state the dataset was left
    // in.
    updateButtons();
}

void DBNavigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutButtons();
}

// Equal shares of the width, the remainder spread from the left, so 200
// pixels give ten buttons of 20.
void DBNavigator::layoutButtons()
{
    const int w = width();
    const int h = height();
    for (int i = 0; i < kButtonCount; ++i) {
        // Multiplying before dividing makes each right edge the next button's left edge, with no
        // gaps, and ends the last one exactly at w. At width 205 the edges are 0, 20, 41, 61, 82
        // and so on to 205, so widths alternate between 20 and 21; dividing first would leave 5
        // pixels unused.
        const int left = i * w / kButtonCount;
        const int right = (i + 1) * w / kButtonCount;
        buttons_[static_cast<size_t>(i)]->setGeometry(left, 0, right - left, h);
    }
}

} // namespace kar
