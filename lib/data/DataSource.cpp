/*
 * Relays a dataset's events to the linked controls and keeps the raw pointers between sources and
 * links matched. Each side lists the other, in links_ and linkedSources_, so adding, removing and
 * destroying change both lists. Events arrive through the notify methods, which pass them on to
 * the links by way of forEachLink.
 */
#include "data/DataSource.h"

#include "data/DataSet.h"

#include <algorithm>

namespace kar {

DataLink::~DataLink()
{
    // A copy, because removeLink erases from linkedSources_ during the walk.
    const std::vector<DataSource*> sources = linkedSources_;
    for (DataSource* source : sources)
        source->removeLink(this);
}

DataSource::~DataSource()
{
    if (dataSet_)
        dataSet_->detach(this);
    const std::vector<DataLink*> links = std::move(links_);
    links_.clear();
    for (DataLink* link : links) {
        // The link drops this source before its handler runs, so its own destructor will not later
        // call removeLink on a destroyed source.
        auto& mine = link->linkedSources_;
        mine.erase(std::remove(mine.begin(), mine.end(), this), mine.end());
        link->dataSourceDestroyed();
    }
}

void DataSource::setDataSet(DataSet* ds)
{
    if (ds == dataSet_)
        return;
    if (dataSet_)
        dataSet_->detach(this);
    dataSet_ = ds;
    if (ds)
        ds->attach(this);
    // Links hear false when the new dataset is null or closed.
    notifyActiveChanged(ds && ds->active());
}

bool DataSource::edit()
{
    if (!dataSet_ || !dataSet_->active())
        return false;
    const DataSetState s = dataSet_->state();
    if (s == DataSetState::Edit || s == DataSetState::Insert)
        return true;
    if (!autoEdit_ || !dataSet_->canModify())
        return false;
    dataSet_->edit();
    // Either state counts, since editing an empty set starts an insert.
    return dataSet_->state() == DataSetState::Edit || dataSet_->state() == DataSetState::Insert;
}

void DataSource::addLink(DataLink* link)
{
    // A link listed twice would hear each event twice.
    if (!link || std::find(links_.begin(), links_.end(), link) != links_.end())
        return;
    links_.push_back(link);
    link->linkedSources_.push_back(this);
    link->activeChanged(dataSet_ && dataSet_->active());
}

void DataSource::removeLink(DataLink* link)
{
    if (!link)
        return;
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
    auto& theirs = link->linkedSources_;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
}

// Each fan-out walks a copy and skips links removed meanwhile: a link's
// handler may unbind itself or another control.
template <typename F>
static void forEachLink(const std::vector<DataLink*>& links, F&& call)
{
    const std::vector<DataLink*> copy = links;
    // A link added by a handler is not in the copy, so it first hears the next event.
    for (DataLink* l : copy)
        if (std::find(links.begin(), links.end(), l) != links.end())
            call(l);
}

void DataSource::notifyActiveChanged(bool active)
{
    forEachLink(links_, [&](DataLink* l) { l->activeChanged(active); });
}

void DataSource::notifyDataSetChanged()
{
    forEachLink(links_, [](DataLink* l) { l->dataSetChanged(); });
}

void DataSource::notifyRecordChanged(const Field* field)
{
    forEachLink(links_, [&](DataLink* l) { l->recordChanged(field); });
}

void DataSource::notifyStateChanged(DataSetState state)
{
    forEachLink(links_, [&](DataLink* l) { l->stateChanged(state); });
}

void DataSource::notifyUpdateData()
{
    forEachLink(links_, [](DataLink* l) { l->updateData(); });
}

} // namespace kar
