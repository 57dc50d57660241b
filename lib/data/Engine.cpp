/*
 * Supplies what engines share: a bounded log of writes, and fallbacks for an engine that cannot
 * read a table in slices or continue an earlier snapshot.
 */
#include "data/Engine.h"

#include "base/Translate.h"

namespace kar::detail {

std::string changedByAnotherUser()
{
    return translate("Store", "The row was changed or deleted by another user since it was read");
}

void WriteLog::add(Entry e)
{
    entries_.push_back(std::move(e));
    if (entries_.size() > kKept)
        entries_.pop_front();
    ++next_;
}

// Positions count every entry ever added, but at most 64 are kept. With next_ at 100, from 36
// yields 64 entries, 35 fails because that entry was dropped, and 100 succeeds with none.
bool WriteLog::since(uint64_t from, std::vector<Entry>& out) const
{
    out.clear();
    if (from > next_ || next_ - from > entries_.size())
        return false;
    out.assign(entries_.end() - static_cast<std::ptrdiff_t>(next_ - from), entries_.end());
    return true;
}

namespace {

// A read that was complete when it began.
class FinishedRead : public TableRead {
public:
    bool fetch(size_t) override { return false; }
    bool done() const override { return true; }
    bool failed() const override { return false; }
    std::optional<SnapshotMark> mark() const override { return std::nullopt; }
};

} // namespace

std::unique_ptr<TableRead> Engine::beginTable(const std::string& prefix, const std::string& table, RowSink& sink,
                                              bool& writable)
{
    // All rows reach the sink here, so the returned read is already done.
    readTable(prefix, table, sink, writable);
    return std::make_unique<FinishedRead>();
}

bool Engine::readAddedSince(const std::string&, const std::string&, const SnapshotMark&,
                            const std::vector<std::string>&, RowSink&, SnapshotMark&) noexcept
{
    return false;
}

} // namespace kar::detail
