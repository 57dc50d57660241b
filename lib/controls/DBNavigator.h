#pragma once

#include <array>

#include <QKeySequence>
#include <QMetaObject>
#include <QString>
#include <QWidget>

#include "app/Form.h"
#include "data/DataSource.h"

class QToolButton;

namespace kar {

class DataSet;

// A record navigator: ten glyph buttons side by side, each an equal share of
// the control's width, acting on its data source's dataset. Every action runs
// through Application::guard, so a failure (a post the database refuses, a
// delete or refresh that fails) is shown in the error box; a failed post
// leaves the row in edit. Delete asks first through Application::messageBox
// ("Confirm", "Delete record?", OK as default, Cancel) and deletes only on OK.
//
// The buttons take no focus and are no tab stops. Each has a key of its own
// (shortcut()) that presses it from anywhere in its window while it is
// enabled, reported to assistive technology as its action's key binding and
// named in its tool tip; the accessible names are the actions' names in the
// user's language. Their enabled states are derived in one place
// (updateButtons) from the dataset's state and flags at every notification;
// with no dataset or a closed one all ten are disabled.
//
// Bound like the data-aware edit: the dynamic property "dataSource" names
// the source, completed by Application::resolvePendingLinks.
class DBNavigator : public QWidget, public DataBound, public DataLink {
    Q_OBJECT
public:
    enum Button { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh };
    static constexpr int kButtonCount = 10;

    explicit DBNavigator(QWidget* parent = nullptr);
    ~DBNavigator() override;

    QString dataSourceReference() const override;
    bool isBound() const override;
    // Links to `source` (never throws: the navigator binds no field).
    void bindDataSource(DataSource* source) override;
    void unbind();
    DataSource* dataSource() const { return source_; }

    QToolButton* button(Button b) const { return buttons_[static_cast<size_t>(b)]; }
    // The English name of a button, also its object name: "First", "Prior",
    // ... "Refresh".
    static QString buttonName(Button b);
    // The name in the user's language (kar::translate), its accessible name.
    static QString displayName(Button b);
    // The key that presses the button. None of them is a key the edit boxes
    // use for anything of their own (Ctrl+Home and Ctrl+End only repeat
    // Home and End in a one-line box, which keep doing that).
    static QKeySequence shortcut(Button b);
    // True when `key` is one of the ten keys (so that an edit box leaves it
    // to the navigator).
    static bool isNavigatorKey(QKeyCombination key);

    // Runs the button's action as a click does (through the guard; Delete
    // asks first). Does nothing while the button is disabled.
    void click(Button b);

    // DataLink: every notification re-derives the buttons' states.
    void activeChanged(bool active) override;
    void dataSetChanged() override;
    void recordChanged(const Field* field) override;
    void stateChanged(DataSetState state) override;
    void dataSourceDestroyed() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateButtons();
    void layoutButtons();
    void runAction(Button b);
    DataSet* dataSet() const;

    std::array<QToolButton*, kButtonCount> buttons_{};
    DataSource* source_ = nullptr;
};

} // namespace kar
