#include "controls/DBEdit.h"

#include <limits>
#include <string>

#include <QKeyEvent>

#include "app/Application.h"
#include "base/Error.h"
#include "controls/DBNavigator.h"
#include "data/DataSet.h"

namespace kar {
namespace {

// Sets a flag for the lifetime of the scope, also when an exception leaves it.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = old_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool old_;
};

} // namespace

DBEdit::DBEdit(QWidget* parent)
    : QLineEdit(parent)
{
    setReadOnly(true);
    // The field's text is shown whole, however long: the box must not cut
    // what it writes back (QLineEdit's own limit is 32767).
    setMaxLength(std::numeric_limits<int>::max());
    connect(this, &QLineEdit::textEdited, this, &DBEdit::userEdited);
}

bool DBEdit::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QKeyCombination combination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key()));
        if (DBNavigator::isNavigatorKey(combination)) {
            event->ignore(); // not overridden: the shortcut fires
            return true;
        }
    }
    return QLineEdit::event(event);
}

DBEdit::~DBEdit()
{
    if (source_)
        source_->removeLink(this);
}

QString DBEdit::dataSourceReference() const
{
    return property("dataSource").toString();
}

QString DBEdit::dataField() const
{
    return property("dataField").toString();
}

bool DBEdit::isBound() const
{
    return source_ != nullptr;
}

DataSource* DBEdit::dataSource() const
{
    return source_;
}

DataSet* DBEdit::dataSet() const
{
    return source_ ? source_->dataSet() : nullptr;
}

Field* DBEdit::field() const
{
    DataSet* ds = dataSet();
    if (!ds || !ds->active())
        return nullptr;
    // Looked up each time: the dataset makes its fields afresh at every
    // opening, so a kept pointer could name a column that is gone.
    return ds->findField(dataField().toStdString());
}

void DBEdit::bindDataSource(DataSource* source)
{
    if (source == source_)
        return;
    if (source && source->dataSet() && source->dataSet()->active()
        && !source->dataSet()->findField(dataField().toStdString())) {
        throw Error(kDatabaseError,
                    objectName().toStdString() + ": Field '" + dataField().toStdString() + "' not found");
    }
    unbind();
    if (!source)
        return;
    source_ = source;
    source_->addLink(this); // answers with activeChanged: the text is loaded
}

void DBEdit::unbind()
{
    if (source_) {
        DataSource* old = source_;
        source_ = nullptr;
        old->removeLink(this);
    }
    loadFromField();
    updateReadOnly();
}

void DBEdit::dataSourceDestroyed()
{
    source_ = nullptr;
    loadFromField();
    updateReadOnly();
}

void DBEdit::activeChanged(bool /*active*/)
{
    loadFromField();
    updateReadOnly();
}

void DBEdit::dataSetChanged()
{
    loadFromField();
    updateReadOnly();
}

void DBEdit::recordChanged(const Field* changed)
{
    if (loading_)
        return; // our own push coming back
    if (changed == nullptr || changed == field())
        loadFromField();
}

void DBEdit::stateChanged(DataSetState /*state*/)
{
    updateReadOnly();
}

void DBEdit::updateData()
{
    if (!dataModified_)
        return;
    Field* f = field();
    if (!f)
        return;
    FlagScope pushing(loading_);
    f->setAsString(text().toStdString());
    dataModified_ = false;
}

void DBEdit::loadFromField()
{
    FlagScope loading(loading_);
    Field* f = field();
    const QString shown = f ? QString::fromStdString(f->asString()) : QString();
    if (shown != text())
        setText(shown);
    setModified(false);
    dataModified_ = false;
}

void DBEdit::updateReadOnly()
{
    DataSet* ds = dataSet();
    const bool editable = ds && ds->active() && ds->canModify() && field();
    setReadOnly(!editable);
}

void DBEdit::userEdited(const QString& /*text*/)
{
    if (loading_)
        return;
    DataSet* ds = dataSet();
    if (ds && ds->active() && ds->state() == DataSetState::Browse)
        beginEdit();
    else if (field())
        dataModified_ = true;
}

// The keystroke has already changed the text when Qt tells us. Putting the
// dataset into edit may reload every bound control (on an empty table a
// blank row is started), so the typed text is kept aside and put back.
void DBEdit::beginEdit()
{
    const QString typed = text();
    const int cursor = cursorPosition();
    bool editing = false;
    {
        FlagScope loading(loading_);
        runGuarded([&] { editing = source_ && source_->edit(); });
    }
    if (!editing || !field()) {
        // Refused (auto-edit off, read-only file, failure shown): the row
        // keeps its value and the box shows it again.
        loadFromField();
        updateReadOnly();
        return;
    }
    // Only when the reload changed it: setText() empties the box's undo
    // history, and Ctrl+Z should take back the first keystroke too.
    if (text() != typed) {
        FlagScope loading(loading_);
        setText(typed);
        setCursorPosition(cursor);
    }
    setModified(true);
    dataModified_ = true;
}

} // namespace kar
