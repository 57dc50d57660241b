#pragma once

// Where a metafile's bytes are read from while it is walked and played: the
// bytes in memory, or the file left open (as a BMP is).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/Error.h"
#include "graphics/ByteReader.h"
#include "graphics/Decoders.h"
#include "graphics/Dib.h"

namespace kar::gdi {

// Where a metafile's bytes are: in memory, or in a file left open.
class Records {
public:
    virtual ~Records() = default;
    virtual std::uint64_t size() const = 0;
    // `length` bytes at `offset`, valid until the next call; null when they
    // are not all there (past the end, or a file that cannot be read).
    virtual const unsigned char* view(std::uint64_t offset, std::size_t length) = 0;
    // The `length` bytes at `offset` as a source read as it is sampled; null
    // when the bytes are in memory, where they are viewed whole.
    virtual std::unique_ptr<dib::Source> region(std::uint64_t /*offset*/, std::uint64_t /*length*/)
    {
        return nullptr;
    }
    // The reads of one walk or draw are done (see dib::Source::idle).
    virtual void idle() {}
};

class MemoryRecords final : public Records {
public:
    explicit MemoryRecords(Bytes file) : file_(std::move(file)) {}
    std::uint64_t size() const override { return file_.size(); }
    const unsigned char* view(std::uint64_t offset, std::size_t length) override
    {
        return rangeFits(offset, length, file_.size()) ? file_.data() + offset : nullptr;
    }

private:
    Bytes file_;
};

// A file left open (as a BMP is): records are read through a window of the
// file, one larger than that alone; a bitmap record larger than that gives
// its bitmap as a region, of which only the rows a draw samples are read.
class FileRecords final : public Records {
public:
    // What is read at once; records up to this size are read with their neighbours.
    static constexpr std::size_t kWindow = 256 * 1024;

    FileRecords(std::shared_ptr<HeldFile> file, std::uint64_t size) : file_(std::move(file), 0, size) {}
    std::uint64_t size() const override { return file_.size(); }

    const unsigned char* view(std::uint64_t offset, std::size_t length) override
    {
        if (!rangeFits(offset, length, file_.size()))
            return nullptr;
        if (offset >= windowStart_ && offset - windowStart_ <= windowLength_
            && length <= windowLength_ - (offset - windowStart_))
            return window_ + (offset - windowStart_);
        const std::size_t want =
            length > kWindow ? length : static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, file_.size() - offset));
        windowLength_ = 0; // the source's buffer is reused by every read
        try {
            window_ = file_.read(offset, want);
        } catch (const Error&) {
            return nullptr; // shrunk or unreadable since it was loaded
        }
        windowStart_ = offset;
        windowLength_ = want;
        return window_;
    }

    std::unique_ptr<dib::Source> region(std::uint64_t offset, std::uint64_t length) override
    {
        if (!rangeFits(offset, length, file_.size()))
            return nullptr;
        return std::make_unique<dib::FileSource>(file_.file(), offset, length);
    }

    void idle() override { file_.idle(); }

private:
    dib::FileSource file_; // shares the file with the regions
    const unsigned char* window_ = nullptr;
    std::uint64_t windowStart_ = 0;
    std::uint64_t windowLength_ = 0;
};

} // namespace kar::gdi
