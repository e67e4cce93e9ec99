// The heap bytes in use of a test program, counted at the allocator's entry points. Without a
// sanitizer the program's own malloc family stands in front of glibc's (which a program may
// replace): each block is counted at its usable size when handed out and when given back, so
// that the figure is what is held, whatever glibc keeps cached for reuse (its per-thread cache
// counts as in use in mallinfo2, and holds different blocks before and after an operation that
// gave everything back). Under a sanitizer its own allocator answers.
#include "common/ZelProcessFootprint.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#ifdef ZEL_TESTS_SANITIZER_HEAP

std::size_t zeltest::HeapBytesInUse() { return __sanitizer_get_current_allocated_bytes(); }

#else

extern "C" {
void *__libc_malloc(std::size_t size);
void __libc_free(void *p);
void *__libc_calloc(std::size_t n, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void *__libc_valloc(std::size_t size);
void *__libc_pvalloc(std::size_t size);
}

namespace {

// Signed: a block handed out before the program's entry points were bound (by the loader) may
// come back through them.
std::atomic<std::int64_t> gLive{0};

void *Counted(void *p)
{
    if (p != nullptr) gLive.fetch_add(std::int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void Uncount(void *p)
{
    if (p != nullptr) gLive.fetch_sub(std::int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
}

} // namespace

std::size_t zeltest::HeapBytesInUse() { return std::size_t(gLive.load(std::memory_order_relaxed)); }

extern "C" {

void *malloc(std::size_t size) { return Counted(__libc_malloc(size)); }

void free(void *p)
{
    Uncount(p);
    __libc_free(p);
}

void *calloc(std::size_t n, std::size_t size) { return Counted(__libc_calloc(n, size)); }

void *realloc(void *p, std::size_t size)
{
    const std::int64_t before = p != nullptr ? std::int64_t(malloc_usable_size(p)) : 0;
    void *q = __libc_realloc(p, size);
    // A null result keeps the block, unless it was a resize to nothing (which frees it).
    if (q != nullptr) gLive.fetch_add(std::int64_t(malloc_usable_size(q)) - before, std::memory_order_relaxed);
    else if (p != nullptr && size == 0) gLive.fetch_sub(before, std::memory_order_relaxed);
    return q;
}

void *reallocarray(void *p, std::size_t n, std::size_t size)
{
    std::size_t bytes;
    if (__builtin_mul_overflow(n, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(p, bytes);
}

void *memalign(std::size_t alignment, std::size_t size) { return Counted(__libc_memalign(alignment, size)); }

void *aligned_alloc(std::size_t alignment, std::size_t size) { return Counted(__libc_memalign(alignment, size)); }

int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *p = Counted(__libc_memalign(alignment, size));
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void *valloc(std::size_t size) { return Counted(__libc_valloc(size)); }

void *pvalloc(std::size_t size) { return Counted(__libc_pvalloc(size)); }

} // extern "C"

#endif
