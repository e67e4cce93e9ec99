/*
 * Serves fixed-size blocks cut from larger pages, behind the general allocator record. Construct
 * stores the pool's state as the record's data and installs the two block operations. Allocation
 * takes the slot at the head of the free list, adding a page when the list is empty, and freeing
 * appends the slot at the tail. The header before each block names its page, which is how a freed
 * address is checked and its page's count adjusted. The state's lock guards the lists and counts,
 * and each refusal leaves its text in a thread-local pointer.
 */
#include "Os/ZelPoolAllocator.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelPoolAllocatorInternal.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature, GCC defines __SANITIZE_ADDRESS__; either way the poisoning
// code below is compiled in.
#define ZEL_POOL_POISONS 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define ZEL_POOL_POISONS 1
#endif
#ifdef ZEL_POOL_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr const char *kFile = "Os/ZelPoolAllocator";
constexpr std::size_t kTagSize = sizeof ZEL_POOL_ALLOCATOR_TYPE_TAG;
// Sixteen characters and the terminator, the size of typeTag in the state: the tag is copied and
// compared with this length, so a longer text must not slip in unnoticed.
static_assert(kTagSize == 17);

// Blocks are aligned for a pointer: a free block holds the link to the next free slot.
constexpr std::size_t kBlockAlign = alignof(void *);
constexpr std::size_t kPageHeader = sizeof(ZelPoolAllocatorPage);
constexpr std::size_t kSlotHeader = sizeof(ZelPoolAllocatorSlot);
// Both headers keep the pointer alignment of the page's start, so every block in the page is
// aligned too. With 8-byte pointers both are 16 bytes and the first block lies 32 bytes into the
// page.
static_assert(kPageHeader % kBlockAlign == 0 && kSlotHeader % kBlockAlign == 0);

std::atomic<bool> gInitialized{false};
ZelInt gLogCategory = -1;
// Points at string literals, so nothing is copied or freed; one per thread, so that threads do not
// overwrite each other's report.
thread_local const char *tLastReport = nullptr;

// Every refusal and report of the pool goes through here.
void StatAdd(const char *text)
{
    // Recorded before the level is tested, so the report can be read even when the log drops it.
    tLastReport = text;
    if (ZelLogQuickTest_(ZEL_LOGLEVEL_ERROR, gLogCategory))
        ZelLogPrintf(ZEL_LOGLEVEL_ERROR, gLogCategory, kFile, __LINE__, "ZelPoolAllocatorStatAdd_", "%s", text);
}

ZelPoolAllocatorState *StateOf(ZelAllocator *pool) { return static_cast<ZelPoolAllocatorState *>(pool->data); }

unsigned char *FirstSlot(ZelPoolAllocatorPage *page) { return reinterpret_cast<unsigned char *>(page) + kPageHeader; }

// The link sits in the block's first word, just after the header. It is a reference so that
// callers can read and write it, and it means something only while the slot is free: the user's
// data overwrites it.
ZelPoolAllocatorSlot *&LinkOf(ZelPoolAllocatorSlot *slot)
{
    return *reinterpret_cast<ZelPoolAllocatorSlot **>(reinterpret_cast<unsigned char *>(slot) + kSlotHeader);
}

// AddPage requests this size and the destructor hands the same one back, so both must use this
// function. Three blocks of 72 bytes give 16 + 88 * 3 = 280 with 8-byte pointers.
std::size_t PageSize(const ZelPoolAllocatorState *s)
{
    return kPageHeader + static_cast<std::size_t>(s->slotSize) * s->blocksPerPage;
}

// Under AddressSanitizer a free block is poisoned past its link word, so that a use of a block
// after it went back to the pool is reported where it happens instead of reading recycled memory.
void PoisonFree(const ZelPoolAllocatorState *s, ZelPoolAllocatorSlot *slot, bool poison)
{
#ifdef ZEL_POOL_POISONS
    // The header and the link word stay readable, since the list and the check for a double free
    // use them while the slot is free. In a 48-byte slot the last 24 bytes are poisoned.
    unsigned char *rest = reinterpret_cast<unsigned char *>(slot) + kSlotHeader + sizeof(void *);
    const std::size_t size = s->slotSize - kSlotHeader - sizeof(void *);
    if (poison) ASAN_POISON_MEMORY_REGION(rest, size);
    else ASAN_UNPOISON_MEMORY_REGION(rest, size);
#else
    (void)s;
    (void)slot;
    (void)poison;
#endif
}

// A new page with all its slots free, appended to the page list and its slots to the free list.
bool AddPage(ZelPoolAllocatorState *s)
{
    // Runs under the pool's lock when the free list is empty. A refused page returns before any
    // list is touched, so the pool stays usable.
    auto *page = static_cast<ZelPoolAllocatorPage *>(ZelAllocatorAllocate(s->pageAllocator, PageSize(s)));
    if (page == nullptr) return false;
    page->next = nullptr;
    page->freeCount = s->blocksPerPage;
    if (s->lastPage != nullptr) s->lastPage->next = page;
    else s->firstPage = page;
    s->lastPage = page;
    unsigned char *p = FirstSlot(page);
    for (ZelUint i = 0; i < s->blocksPerPage; ++i, p += s->slotSize) {
        auto *slot = reinterpret_cast<ZelPoolAllocatorSlot *>(p);
        slot->page = page;
        slot->inUse = 0;
        LinkOf(slot) = nullptr;
        // With the list empty, the first slot becomes the head and each later one is linked behind
        // the tail, so fresh slots are handed out in address order.
        if (s->freeTail != nullptr) LinkOf(s->freeTail) = slot;
        else s->freeHead = slot;
        s->freeTail = slot;
        PoisonFree(s, slot, true);
    }
    return true;
}

} // namespace

extern "C" {

const char *ZelPoolAllocatorTakeLastReport_(void)
{
    const char *text = tLastReport;
    tLastReport = nullptr;
    return text;
}

ZelBool ZelPoolAllocatorInitialize(void)
{
    bool expected = false;
    // One atomic step tests and sets the flag, so of two simultaneous callers just one goes on to
    // register the category.
    if (!gInitialized.compare_exchange_strong(expected, true)) {
        StatAdd("Already Initialized");
        return false;
    }
    gLogCategory = ZelLogRegisterCategory("ZelPoolAllocator", "Memory allocation using memory pools");
    return true;
}

void ZelPoolAllocatorUninitialize(void)
{
    if (!gInitialized.exchange(false)) StatAdd("Not Initialized");
}

ZelAllocator *ZelPoolAllocatorConstruct(ZelAllocator *pool, ZelAllocator *pageAllocator, ZelAllocator *stateAllocator,
                                        ZelUint blockSize, ZelUint blocksPerPage)
{
    ZEL_ASSERT_TEXT(pool != nullptr, "poolAlloc", "ZelPoolAllocatorConstruct", kFile);
    ZEL_ASSERT_TEXT(pageAllocator != nullptr, "pageAlloc", "ZelPoolAllocatorConstruct", kFile);
    ZEL_ASSERT_TEXT(stateAllocator != nullptr, "stateAlloc", "ZelPoolAllocatorConstruct", kFile);
    if (!gInitialized.load()) {
        StatAdd("Not Initialized");
        return nullptr;
    }
    // The block is rounded up to a pointer multiple: 28 bytes become (28 + 7) / 8 * 8 = 32, and
    // with the header the slot takes 48. The sums are in 64 bits so that a page just beyond 32
    // bits is seen as too large, not cut short.
    const std::uint64_t stored = (std::uint64_t{blockSize} + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
    const std::uint64_t slotSize = (stored < sizeof(void *) ? sizeof(void *) : stored) + kSlotHeader;
    const std::uint64_t pageSize = slotSize * blocksPerPage + kPageHeader;
    if (pageSize > UINT32_MAX || pageSize > pageAllocator->maxSize) {
        StatAdd("Requested Page Is Too Large");
        return nullptr;
    }
    if (blockSize == 0 || blocksPerPage == 0) {
        StatAdd("Invalid Construct Parameters");
        return nullptr;
    }
    auto *s = static_cast<ZelPoolAllocatorState *>(ZelAllocatorAllocate(stateAllocator, sizeof(ZelPoolAllocatorState)));
    if (s == nullptr) {
        StatAdd("Initialization Failed");
        return nullptr;
    }
    if (ZelMutexConstruct(&s->lock, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        // The state is not yet tied to the pool, so it must go back here or nobody could release
        // it.
        ZelAllocatorDeallocate(stateAllocator, s, sizeof(ZelPoolAllocatorState));
        StatAdd("Initialization Failed");
        return nullptr;
    }
    std::memcpy(s->typeTag, ZEL_POOL_ALLOCATOR_TYPE_TAG, kTagSize);
    // No page is taken yet; the first allocation fetches one.
    s->firstPage = s->lastPage = nullptr;
    s->blockSize = blockSize < 4 ? 4 : blockSize;
    s->slotSize = static_cast<ZelUint>(slotSize);
    s->blocksPerPage = blocksPerPage;
    s->pageAllocator = pageAllocator;
    s->stateAllocator = stateAllocator;
    s->freeHead = s->freeTail = nullptr;
    // The block size becomes the record's maxSize and the state its data, where StateOf finds it
    // again.
    ZelAllocatorConstruct(pool, PoolAllocatorAllocate, PoolAllocatorDeallocate, s->blockSize, s);
    return pool;
}

// Tests the state pointer before reading through it, then the page allocator and the tag. A null
// pool stops the process instead of returning NULL. Destruct relies on it; the block operations
// test only the state pointer themselves.
ZelPoolAllocatorState *ZelPoolAllocatorValidate_(ZelAllocator *pool)
{
    ZEL_ASSERT_TEXT(pool != nullptr, "a", "ZelPoolAllocatorValidate_", kFile);
    if (!gInitialized.load()) {
        StatAdd("Not Initialized");
        return nullptr;
    }
    ZelPoolAllocatorState *s = StateOf(pool);
    if (s == nullptr) {
        StatAdd("Null Pool Allocator Pointer");
        return nullptr;
    }
    if (s->pageAllocator == nullptr || s->pageAllocator->allocate == nullptr) {
        StatAdd("Invalid page allocator");
        return nullptr;
    }
    if (std::memcmp(s->typeTag, ZEL_POOL_ALLOCATOR_TYPE_TAG, kTagSize) != 0) {
        StatAdd("Invalid Allocator Type");
        return nullptr;
    }
    return s;
}

void ZelPoolAllocatorDestruct(ZelAllocator *pool)
{
    ZelPoolAllocatorState *s = ZelPoolAllocatorValidate_(pool);
    if (s == nullptr) return;
    std::size_t inUse = 0;
    ZelMutexLock(&s->lock);
    const std::size_t pageSize = PageSize(s);
    for (ZelPoolAllocatorPage *page = s->firstPage; page != nullptr;) {
        // The link lives in the page itself, so it is read before the page is given back.
        ZelPoolAllocatorPage *next = page->next;
        inUse += s->blocksPerPage - page->freeCount;
#ifdef ZEL_POOL_POISONS
        // Free slots are still poisoned here; without this the page's next owner would be reported
        // for touching its own memory.
        ASAN_UNPOISON_MEMORY_REGION(page, pageSize);
#endif
        ZelAllocatorDeallocate(s->pageAllocator, page, pageSize);
        page = next;
    }
    s->firstPage = s->lastPage = nullptr;
    s->freeHead = s->freeTail = nullptr;
    ZelMutexUnlock(&s->lock);
    if (inUse != 0) {
        // Set directly instead of through StatAdd, because the log gets a warning with the count.
        // The size in it is that of the slot, header included.
        tLastReport = "Pool allocator was destructed with unreleased blocks";
        ZEL_LOG_WARNING(gLogCategory, kFile, "Pool allocator was destructed with %zu unreleased block%s of size %zu",
                        inUse, inUse == 1 ? "" : "s", static_cast<std::size_t>(s->slotSize));
    }
    // The lock is part of the state, so it is destroyed before the state's memory is released.
    ZelMutexDestruct(&s->lock);
    std::memset(s->typeTag, 0, kTagSize); // a later use of a stale copy of the record is refused
    ZelAllocatorDeallocate(s->stateAllocator, s, sizeof(ZelPoolAllocatorState));
    std::memset(pool, 0, sizeof *pool);
}

void *PoolAllocatorAllocate(ZelAllocator *pool, ZelSizeT size)
{
    ZEL_ASSERT_TEXT(pool != nullptr, "a", "PoolAllocatorAllocate", kFile);
    ZelPoolAllocatorState *s = StateOf(pool);
    if (s == nullptr) {
        StatAdd("Null Pool Allocator Pointer");
        return nullptr;
    }
    // Compared with the requested block size, not the rounded one: a pool of 28-byte blocks
    // refuses 29 although its slots have room for 32.
    if (size > s->blockSize) {
        StatAdd("Invalid Allocation Size");
        return nullptr;
    }
    ZelMutexLock(&s->lock);
    if (s->freeHead == nullptr && !AddPage(s)) {
        StatAdd("Page allocation failed");
        ZelMutexUnlock(&s->lock);
        // Replaces the page report as the thread's last one; the log can receive both.
        StatAdd("Block allocation failed");
        return nullptr;
    }
    ZelPoolAllocatorSlot *slot = s->freeHead;
    s->freeHead = LinkOf(slot);
    // A tail left on the slot just taken would make the next free write its link into a block in
    // use.
    if (s->freeHead == nullptr) s->freeTail = nullptr;
    if (slot->page->freeCount == 0) StatAdd("Invalid free block counter");
    else --slot->page->freeCount;
    slot->inUse = 1;
    PoisonFree(s, slot, false);
    ZelMutexUnlock(&s->lock);
    return reinterpret_cast<unsigned char *>(slot) + kSlotHeader;
}

void PoolAllocatorDeallocate(ZelAllocator *pool, void *block, ZelSizeT size)
{
    ZEL_ASSERT_TEXT(pool != nullptr, "a", "PoolAllocatorDeallocate", kFile);
    if (block == nullptr) return;
    ZelPoolAllocatorState *s = StateOf(pool);
    if (s == nullptr) {
        StatAdd("Null Pool Allocator Pointer");
        return;
    }
    if (size > s->blockSize) StatAdd("Invalid Allocation Size"); // reported; the block is freed all the same
    // Every block starts on a pointer boundary; the header of any other address is not read.
    if (reinterpret_cast<std::uintptr_t>(block) % kBlockAlign != 0) {
        StatAdd("Invalid user pointer");
        return;
    }
    // Steps back over the header to reach the slot; nothing is changed until the checks below have
    // passed.
    auto *slot = reinterpret_cast<ZelPoolAllocatorSlot *>(static_cast<unsigned char *>(block) - kSlotHeader);
    ZelPoolAllocatorPage *page = slot->page;
    const auto at = reinterpret_cast<std::uintptr_t>(slot);
    // With 48-byte slots, four to a page, a distance of 48 is slot 1, 50 is off a boundary, and
    // 192 would be slot 4, past the end.
    const auto first = reinterpret_cast<std::uintptr_t>(page) + kPageHeader;
    // The slot must lie on a slot boundary inside the page it names.
    if (page == nullptr || at < first || (at - first) % s->slotSize != 0 ||
        (at - first) / s->slotSize >= s->blocksPerPage) {
        StatAdd("Invalid user pointer");
        return;
    }
    if (slot->inUse == 0) {
        StatAdd("Block is already deallocated");
        return;
    }
    ZelMutexLock(&s->lock);
    LinkOf(slot) = nullptr;
    slot->inUse = 0;
    if (++page->freeCount > s->blocksPerPage) StatAdd("Invalid free block counter");
    // Joining at the tail makes reuse first in, first out, so a freed block rests as long as the
    // list allows.
    if (s->freeTail != nullptr) LinkOf(s->freeTail) = slot;
    else s->freeHead = slot;
    s->freeTail = slot;
    PoisonFree(s, slot, true);
    ZelMutexUnlock(&s->lock);
}

} // extern "C"
