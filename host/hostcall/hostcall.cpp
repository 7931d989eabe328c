#include "hostcall.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "hostinfo.h"

void HostCall::Release::operator()(unsigned char **handle) const
{
    hostReleaseHandle(handle);
}

HostCall::HostCall(int32_t width, int32_t height, int32_t left, int32_t top) : width_(width), height_(height)
{
    if (width < 0 || height < 0)
        throw std::invalid_argument("HostCall: a frame cannot have a negative size");
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    source_ = std::vector<uint32_t>(pixels);
    dest_ = std::vector<uint32_t>(pixels);
    sourceDesc_ = std::make_unique<FrameDesc>(FrameDesc{left, top, left + width, top + height, {0, 0, 0}, source_.data()});
    destDesc_ = std::make_unique<FrameDesc>(FrameDesc{left, top, left + width, top + height, {0, 0, 0}, dest_.data()});
    sourceSlot_ = std::make_unique<FrameDesc *>(sourceDesc_.get());
    destSlot_ = std::make_unique<FrameDesc *>(destDesc_.get());
    record_ = std::make_unique<HostRecord>(HostRecord{nullptr, sourceSlot_.get(), destSlot_.get()});
    recordSlot_ = std::make_unique<HostRecord *>(record_.get());
}

HostCall::~HostCall() = default;
HostCall::HostCall(HostCall &&) noexcept = default;
HostCall &HostCall::operator=(HostCall &&) noexcept = default;

void HostCall::SetSource(std::vector<uint32_t> pixels)
{
    if (pixels.size() != source_.size())
        throw std::invalid_argument("HostCall: source pixels of the wrong count for the frame");
    source_ = std::move(pixels);
    sourceDesc_->pixels = source_.data();
}

void HostCall::DropGivenBlock()
{
    if (record_->paramHandle == givenHandle())
        record_->paramHandle = nullptr;
    hostBlock_.reset();
    hostBlockBytes_ = 0;
    ownSlot_.reset();
    ownBlock_ = std::vector<unsigned char>();
}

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
    record_->paramHandle = ownSlot_.get();
}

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
    if (record_->paramHandle == adopted_.get())
        return true;
    uint32_t bytes = 0;
    if (!hostHandleSize(record_->paramHandle, &bytes))
        return false;  // not the host's: nothing the call could release
    adopted_ = HostHandle(record_->paramHandle);
    return true;
}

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
