#pragma once

#include <string>
#include <vector>

namespace kar {

class DataSet;
class DataSource;
class Field;
enum class DataSetState;

// What a data-aware control hears from its data source.
class DataLink {
public:
    DataLink() = default;
    DataLink(const DataLink&) = delete;
    DataLink& operator=(const DataLink&) = delete;
    // Leaves every data source it was added to, so that a source never calls
    // a link that is gone, whatever order the two are destroyed in.
    virtual ~DataLink();
    // The dataset opened or closed (also when the link is first bound).
    virtual void activeChanged(bool /*active*/) {}
    // The current row changed or the rows were re-read: show everything again.
    virtual void dataSetChanged() {}
    // One field's value changed in the current row (nullptr: several).
    virtual void recordChanged(const Field* /*field*/) {}
    // Browse / edit / insert / inactive.
    virtual void stateChanged(DataSetState /*state*/) {}
    // Before a post: push the control's pending text into its field.
    virtual void updateData() {}
    // The data source is being destroyed: forget it without calling it.
    virtual void dataSourceDestroyed() {}

private:
    friend class DataSource;
    std::vector<DataSource*> linkedSources_;
};

// Connects data-aware controls to one dataset. Does not own either side.
class DataSource {
public:
    explicit DataSource(std::string name) : name_(std::move(name)) {}
    ~DataSource();
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    const std::string& name() const { return name_; }
    void setDataSet(DataSet* ds);
    DataSet* dataSet() const { return dataSet_; }

    bool autoEdit() const { return autoEdit_; }
    void setAutoEdit(bool on) { autoEdit_ = on; }
    // Called by a control the user starts typing in: with auto-edit on and
    // the dataset browsing, puts it into edit (or insert when empty).
    // Returns whether the dataset is now editing or inserting.
    bool edit();

    void addLink(DataLink* link);
    void removeLink(DataLink* link);

    // Fan-out, called by the dataset.
    void notifyActiveChanged(bool active);
    void notifyDataSetChanged();
    void notifyRecordChanged(const Field* field);
    void notifyStateChanged(DataSetState state);
    void notifyUpdateData();

private:
    std::string name_;
    DataSet* dataSet_ = nullptr;
    bool autoEdit_ = true;
    std::vector<DataLink*> links_;
};

} // namespace kar
