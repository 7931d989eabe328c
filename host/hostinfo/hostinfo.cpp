/*
 * Hands out handles, each a separately allocated pointer to a block's bytes, and records one entry
 * per request in a list that the allocation functions share under one mutex. Releasing a handle
 * frees both allocations but only clears the entry's pointers, so the request count and indices
 * still cover refused and released requests. A non-null handle in an entry is what marks a block
 * as held. hostReleaseAll frees what is left and empties the list, which starts the indices again
 * from 0.
 */
#include "abi/hostinfo.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

struct Block {
    unsigned char *data;
    unsigned char **handle;
    uint32_t bytes;  // what was asked for
};

std::mutex lock;
std::vector<Block> blocks;  // every request, granted or not (data null when refused or released)
void *mainWindow = nullptr;
bool failing = false;

}  // namespace

// A request for 0 bytes still gets a real handle and is recorded with size 0.
unsigned char **hostNewHandle(uint32_t bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    if (failing) {
        blocks.push_back(Block{nullptr, nullptr, bytes});
        return nullptr;
    }
    // The block is left uninitialised on purpose except for a fill pattern, so that a caller
    // that reads before writing sees something other than zeros.
    auto *data = static_cast<unsigned char *>(std::malloc(bytes ? bytes : 1));
    auto **handle = static_cast<unsigned char **>(std::malloc(sizeof(unsigned char *)));
    // Either allocation may have failed alone. free does nothing on null, so freeing both covers
    // each case.
    if (!data || !handle) {
        std::free(data);
        std::free(handle);
        blocks.push_back(Block{nullptr, nullptr, bytes});
        return nullptr;
    }
    for (uint32_t i = 0; i < bytes; ++i)
        data[i] = 0xCD;
    *handle = data;
    blocks.push_back(Block{data, handle, bytes});
    return handle;
}

void *hostMainWindow()
{
    return mainWindow;
}

void hostSetMainWindow(void *window)
{
    mainWindow = window;
}

void hostSetAllocationFails(int fails)
{
    std::lock_guard<std::mutex> guard(lock);
    failing = fails != 0;
}

size_t hostAllocationCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return blocks.size();
}

uint32_t hostAllocationRequest(size_t index)
{
    std::lock_guard<std::mutex> guard(lock);
    return index < blocks.size() ? blocks[index].bytes : 0;
}

namespace {

// The caller must hold the lock, and use the result only while holding it, since a new request may
// move the entries. Null is turned away first because refused and released entries hold a null
// handle and would match it.
Block *HeldBlock(unsigned char **handle)
{
    if (!handle)
        return nullptr;
    for (Block &b : blocks)
        if (b.handle == handle)
            return &b;
    return nullptr;
}

}  // namespace

// A second release of the same handle finds no entry and returns 0, so nothing is freed twice.
int hostReleaseHandle(unsigned char **handle)
{
    std::lock_guard<std::mutex> guard(lock);
    Block *b = HeldBlock(handle);
    if (!b)
        return 0;
    std::free(b->data);
    std::free(b->handle);
    b->data = nullptr;
    b->handle = nullptr;
    return 1;
}

int hostHandleSize(unsigned char **handle, uint32_t *bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    const Block *b = HeldBlock(handle);
    if (!b)
        return 0;
    if (bytes)
        *bytes = b->bytes;
    return 1;
}

size_t hostBlocksHeld()
{
    std::lock_guard<std::mutex> guard(lock);
    size_t held = 0;
    for (const Block &b : blocks)
        held += b.handle != nullptr;
    return held;
}

void hostReleaseAll()
{
    std::lock_guard<std::mutex> guard(lock);
    for (Block &b : blocks) {
        std::free(b.data);
        std::free(b.handle);
    }
    blocks.clear();
}
