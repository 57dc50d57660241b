#pragma once

#include <QLineEdit>
#include <QString>

#include "app/Form.h"
#include "data/DataSource.h"

namespace kar {

class DataSet;
class Field;

// A data-aware edit box: shows the text of one field of its data source's
// current row and follows every move; typing puts the row into edit (the
// data source's auto-edit) and the typed text goes into the field when the
// dataset asks for it (before a post, when the row is left).
//
// The binding is data: the dynamic properties "dataSource" ("Window.source")
// and "dataField" set in the window's definition, completed by
// Application::resolvePendingLinks through bindDataSource.
//
// The keys of the record navigator (DBNavigator::shortcut) pass through the
// box to the navigator of its window, even Ctrl+Home and Ctrl+End, which in
// a one-line box only repeat Home and End.
//
// Empty and read-only while unbound, while the dataset is closed, and while
// it cannot be modified (a read-only file). Does not own its data source; a
// source that belongs to a registered window is dropped when that window is
// destroyed, any other source must outlive the control or be unbound first.
class DBEdit : public QLineEdit, public DataBound, public DataLink {
    Q_OBJECT
public:
    explicit DBEdit(QWidget* parent = nullptr);
    ~DBEdit() override;

    // The "dataSource" and "dataField" properties.
    QString dataSourceReference() const override;
    QString dataField() const;

    bool isBound() const override;
    // Links the control to `source`. When its dataset is open the field must
    // exist (matched without regard to case): otherwise throws
    // Error(kDatabaseError, "<objectName>: Field '<dataField>' not found") and
    // the control stays unbound. Rebinding to another source unlinks the old.
    void bindDataSource(DataSource* source) override;
    // Unlinks; the control goes empty and read-only.
    void unbind();
    DataSource* dataSource() const;

    // The field shown, or nullptr (unbound, dataset closed, no such column).
    Field* field() const;
    // True when the user has typed since the text was last loaded or pushed.
    bool dataModified() const { return dataModified_; }

    // DataLink
    void activeChanged(bool active) override;
    void dataSetChanged() override;
    void recordChanged(const Field* field) override;
    void stateChanged(DataSetState state) override;
    // Pushes the typed text into the field, when there is any.
    void updateData() override;
    void dataSourceDestroyed() override;

protected:
    // The record navigator's keys are the navigator's, also in the box.
    bool event(QEvent* event) override;

private:
    void userEdited(const QString& text);
    void beginEdit();
    void loadFromField();
    void updateReadOnly();
    DataSet* dataSet() const;

    DataSource* source_ = nullptr;
    bool dataModified_ = false;
    bool loading_ = false;
};

} // namespace kar
