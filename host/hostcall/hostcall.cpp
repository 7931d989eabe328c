/*
 * Builds the record a plug-in call works on and keeps alive all it points to: two frame
 * descriptors, their pixels and an optional parameter block. The pixels are either its own vectors
 * or the caller's buffers, and the block comes either from the host's allocator or from a plain
 * vector. Before a call one of the block setters fills paramHandle; afterwards the object can tell
 * whether the plug-in stored a block of its own, take ownership of it, read the current bytes and
 * check that the pointers were left alone.
 */
#include "host/hostcall/hostcall.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "abi/hostinfo.h"

// Host blocks have to go back through the host's own release function, not through delete.
void HostCall::Release::operator()(unsigned char **handle) const
{
    hostReleaseHandle(handle);
}

namespace {

// Runs before the sizes are cast to size_t, where a negative one would turn into a huge count.
// Zero passes and gives an empty frame.
void CheckSize(int32_t width, int32_t height)
{
    if (width < 0 || height < 0)
        throw std::invalid_argument("HostCall: a frame cannot have a negative size");
}

}  // namespace

HostCall::HostCall(int32_t width, int32_t height, int32_t left, int32_t top) : width_(width), height_(height)
{
    CheckSize(width, height);
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    source_ = std::vector<uint32_t>(pixels);
    dest_ = std::vector<uint32_t>(pixels);
    Wire(left, top, source_.data(), dest_.data());
}

// The own pixel vectors stay empty here, and the caller's buffers must outlive every use of the
// record.
HostCall::HostCall(CallerPixels, int32_t width, int32_t height, int32_t left, int32_t top, const uint32_t *source,
                   uint32_t *dest)
    : width_(width), height_(height), callerPixels_(true)
{
    CheckSize(width, height);
    // The frame record's pointer is not const; the plug-ins only read through the source's.
    Wire(left, top, const_cast<uint32_t *>(source), dest);
}

HostCall HostCall::OverPixels(int32_t width, int32_t height, const uint32_t *source, uint32_t *dest, int32_t left,
                              int32_t top)
{
    return HostCall(CallerPixels{}, width, height, left, top, source, dest);
}

// Descriptors and slots live on the heap because the record stores their addresses, which must
// hold when the HostCall is moved. Right and bottom are exclusive: left 10 and width 640 give
// right 650.
void HostCall::Wire(int32_t left, int32_t top, void *source, void *dest)
{
    sourceDesc_ = std::make_unique<FrameDesc>(FrameDesc{left, top, left + width_, top + height_, {0, 0, 0}, source});
    destDesc_ = std::make_unique<FrameDesc>(FrameDesc{left, top, left + width_, top + height_, {0, 0, 0}, dest});
    sourceSlot_ = std::make_unique<FrameDesc *>(sourceDesc_.get());
    destSlot_ = std::make_unique<FrameDesc *>(destDesc_.get());
    record_ = std::make_unique<HostRecord>(HostRecord{nullptr, sourceSlot_.get(), destSlot_.get()});
    recordSlot_ = std::make_unique<HostRecord *>(record_.get());
}

HostCall::~HostCall() = default;
// A moved-from object has a null record_, which most methods dereference, so it may only be
// destroyed or assigned to.
HostCall::HostCall(HostCall &&) noexcept = default;
HostCall &HostCall::operator=(HostCall &&) noexcept = default;

void HostCall::SetSource(std::vector<uint32_t> pixels)
{
    if (callerPixels_)
        throw std::logic_error("HostCall: the source pixels are the caller's");
    if (pixels.size() != source_.size())
        throw std::invalid_argument("HostCall: source pixels of the wrong count for the frame");
    source_ = std::move(pixels);
    // The move brought in another buffer, so the descriptor must be pointed at it.
    sourceDesc_->pixels = source_.data();
}

void HostCall::DropGivenBlock()
{
    // Compared before the resets below, since givenHandle reads the owners they clear. A block the
    // plug-in stored stays in the record.
    if (record_->paramHandle == givenHandle())
        record_->paramHandle = nullptr;
    hostBlock_.reset();
    hostBlockBytes_ = 0;
    givenBytes_ = nullptr;
    ownSlot_.reset();
    ownBlock_ = std::vector<unsigned char>();
}

// The old block is dropped first, so bytes must not view it, and a false return leaves no given
// block. With 6 bytes and spare 2 the block has 8 bytes, the last two set to spareFill.
bool HostCall::SetHostBlock(std::span<const unsigned char> bytes, size_t spare, unsigned char spareFill)
{
    DropGivenBlock();
    const size_t total = bytes.size() + spare;
    if (total > UINT32_MAX)
        return false;
    HostHandle handle(hostNewHandle(static_cast<uint32_t>(total)));
    if (!handle)
        return false;
    std::copy(bytes.begin(), bytes.end(), *handle);
    std::fill_n(*handle + bytes.size(), spare, spareFill);
    hostBlock_ = std::move(handle);
    hostBlockBytes_ = total;
    givenBytes_ = *hostBlock_;
    record_->paramHandle = hostBlock_.get();
    return true;
}

void HostCall::SetOwnBlock(std::span<const unsigned char> bytes, size_t spare, unsigned char spareFill)
{
    DropGivenBlock();
    // Sized once, so that the vector holds exactly the block.
    std::vector<unsigned char> block(bytes.size() + spare, spareFill);
    std::copy(bytes.begin(), bytes.end(), block.begin());
    ownBlock_ = std::move(block);
    ownSlot_ = std::make_unique<unsigned char *>(ownBlock_.data());
    givenBytes_ = ownBlock_.data();
    // This replaces any handle the plug-in stored; call AdoptStoredBlock beforehand to keep
    // ownership of that one.
    record_->paramHandle = ownSlot_.get();
}

// At most one of the two owners is set, because both setters drop the old block first; with
// neither set the result is null.
unsigned char **HostCall::givenHandle() const
{
    return hostBlock_ ? hostBlock_.get() : ownSlot_.get();
}

bool HostCall::PluginStoredBlock() const
{
    return record_->paramHandle != nullptr && record_->paramHandle != givenHandle();
}

bool HostCall::AdoptStoredBlock()
{
    if (!PluginStoredBlock())
        return false;
    // Wrapping the same handle again would release it on assignment and leave adopted_ dangling.
    if (record_->paramHandle == adopted_.get())
        return true;
    uint32_t bytes = 0;
    if (!hostHandleSize(record_->paramHandle, &bytes))
        return false;  // not the host's: nothing the call could release
    // Assigning here releases a different block adopted earlier.
    adopted_ = HostHandle(record_->paramHandle);
    return true;
}

// Compares addresses only, so changed parameter values or pixels still pass. givenBytes_ reveals a
// plug-in that kept the handle but swapped the data pointer behind it.
bool HostCall::RecordAsGiven() const
{
    unsigned char **given = givenHandle();
    const bool blockAsGiven = record_->paramHandle == given && (!given || *given == givenBytes_);
    return *recordSlot_ == record_.get() && record_->sourceFrame == sourceSlot_.get() &&
           record_->destFrame == destSlot_.get() && *sourceSlot_ == sourceDesc_.get() &&
           *destSlot_ == destDesc_.get() && blockAsGiven;
}

// The size includes the spare bytes for a given block. For a handle the plug-in stored, the host
// is asked, and one it does not know yields an empty span.
std::span<const unsigned char> HostCall::CurrentBlock() const
{
    unsigned char **handle = record_->paramHandle;
    if (!handle)
        return {};
    if (handle == ownSlot_.get())
        return {ownBlock_.data(), ownBlock_.size()};
    if (hostBlock_ && handle == hostBlock_.get())
        return {*handle, hostBlockBytes_};
    uint32_t bytes = 0;
    if (!hostHandleSize(handle, &bytes))
        return {};
    return {*handle, bytes};
}
