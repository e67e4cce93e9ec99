/*
 * Hands out random bytes from two process-wide sources. ZelRandomGetBytes serves requests from a
 * CTR_DRBG through a buffer refilled on demand; the generator behind ZelRandomGetDefault is a
 * pseudo-random one, seeded from the first source at initialisation. Each source has its own
 * mutex, and g_ready makes ZelRandomGetBytes refuse calls outside the initialised span.
 * ZelRandomInitialize must succeed before either source is used, and drawing must have ended
 * before the last ZelRandomUninitialize.
 */
#include "Crypto/ZelRandomSource.h"

#include "Crypto/ZelCrypto.h"
#include "Crypto/ZelCryptoSupport.h"
#include "Crypto/ZelCtrDrbg.h"
#include "Crypto/ZelCtrDrbgInternal.h"
#include "Crypto/ZelRandomSourceInternal.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelMisc.h"

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

constexpr ZelSizeT kBufferSize = ZEL_CTR_DRBG_MAX_REQUEST;

struct ZelLockedRandom {
    const ZelRandomVTable *ops; // first: the object is a ZelRandom
    ZelMutex mutex;
    ZelPseudoRandom generator;
};
// ZelRandomGetDefault and ZelLockedRandomFill cast between the two types, which needs `ops` at
// offset 0.
static_assert(std::is_standard_layout_v<ZelLockedRandom> && offsetof(ZelLockedRandom, ops) == 0);

const ZelRandomVTable kLockedOps = {ZelLockedRandomFill};

// The default generator and its buffer, all under g_mutex. The buffer starts empty: the read
// position stands at its end.
ZelInt gRandomInitCount = 0;
std::atomic<bool> g_ready{false};
ZelMutex g_mutex;
ZelCtrDrbg g_generator;
ZelUint8 g_buffer[kBufferSize];
ZelSizeT g_readPosition = kBufferSize;
pid_t g_seededBy = 0; // the process the generator's state belongs to
ZelLockedRandom g_locked = {&kLockedOps, {}, {}};

void DropBuffer()
{
    ZelCryptoWipe(g_buffer, sizeof(g_buffer));
    g_readPosition = kBufferSize;
}

ZelBool DefaultGeneratorInitialize(void)
{
    if (ZelMutexConstruct(&g_mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    if (ZelCtrDrbgConstruct(&g_generator, nullptr, 0) == nullptr) {
        ZelMutexDestruct(&g_mutex);
        return false;
    }
    g_seededBy = getpid();
    DropBuffer();
    // Set last: a thread that reads true with acquire also sees the constructed mutex and
    // generator and the empty buffer.
    g_ready.store(true, std::memory_order_release);
    return true;
}

void DefaultGeneratorUninitialize(void)
{
    // Cleared first, so later calls are refused before they reach the mutex destroyed below.
    g_ready.store(false, std::memory_order_release);
    DropBuffer();
    ZelCtrDrbgDestruct(&g_generator);
    ZelMutexDestruct(&g_mutex);
}

ZelBool LockedRandomInitialize(void)
{
    if (ZelMutexConstruct(&g_locked.mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    ZelUint seed[2];
    if (!ZelRandomGetBytes(seed, sizeof(seed))) {
        ZelMutexDestruct(&g_locked.mutex);
        return false;
    }
    g_locked.ops = &kLockedOps;
    // The first word and the low 16 bits of the second make 48 bits of seed.
    ZelPseudoRandomConstruct(&g_locked.generator, seed[0], seed[1] & 0xFFFFu);
    ZelCryptoWipe(seed, sizeof(seed));
    return true;
}

void LockedRandomUninitialize(void)
{
    ZelPseudoRandomDestruct(&g_locked.generator);
    ZelCryptoWipe(&g_locked.generator, sizeof(g_locked.generator));
    ZelMutexDestruct(&g_locked.mutex);
}

// The order matters: LockedRandomInitialize seeds itself through ZelRandomGetBytes, which refuses
// until DefaultGeneratorInitialize has set g_ready.
const ZelInitTableEntry kRandomTable[] = {
    {ZelCryptoInitialize, ZelCryptoUninitialize},
    {DefaultGeneratorInitialize, DefaultGeneratorUninitialize},
    {LockedRandomInitialize, LockedRandomUninitialize},
};

// A child made by fork starts with a copy of the parent's generator and buffer: without a
// reseed both would hand out the same bytes. The child's process id goes in as additional
// input beside fresh entropy.
bool ReseedAfterFork()
{
    const pid_t self = getpid();
    if (self == g_seededBy) return true;
    DropBuffer();
    ZelUint8 id[sizeof(self)];
    std::memcpy(id, &self, sizeof(self));
    if (!zel::crypto::CtrDrbgReseed(id, &g_generator, sizeof(id))) return false;
    // Recorded only after success, so a failed reseed is tried again on the next draw and the
    // copied state is not used.
    g_seededBy = self;
    return true;
}

using Locked = zel::MutexLock;

} // namespace

namespace zel::crypto {

size_t RandomBufferRemaining()
{
    if (!g_ready.load(std::memory_order_acquire)) return 0;
    Locked lock(&g_mutex);
    return kBufferSize - g_readPosition;
}

} // namespace zel::crypto

extern "C" {

ZelBool ZelRandomInitialize(void)
{
    return ZelInitTableInitializeEx(kRandomTable, ZEL_ARRAY_COUNT(kRandomTable), &gRandomInitCount);
}

void ZelRandomUninitialize(void)
{
    ZelInitTableUninitializeEx(kRandomTable, ZEL_ARRAY_COUNT(kRandomTable), &gRandomInitCount);
}

ZelBool ZelRandomGetBytes(void *buffer, ZelSizeT length)
{
    if (!g_ready.load(std::memory_order_acquire)) return false;
    if (length == 0) return true;
    if (buffer == nullptr) return false;
    auto *out = static_cast<ZelUint8 *>(buffer);
    Locked lock(&g_mutex);
    if (!ReseedAfterFork()) return false;
    // Strictly greater, so the last 1 to 500 bytes come through the buffer: 1000 is 500 direct and
    // 500 buffered. If a later chunk fails, earlier ones are already in the caller's memory
    // although the result is false.
    while (length > kBufferSize) {
        if (!ZelCtrDrbgGenerate(&g_generator, out, kBufferSize)) return false;
        out += kBufferSize;
        length -= kBufferSize;
    }
    // With 30 bytes left, a request for 40 refills: the position goes to 0, then to 40.
    if (kBufferSize - g_readPosition < length) {
        // What is left cannot serve the request: it is dropped, never handed out later.
        if (!ZelCtrDrbgGenerate(&g_generator, g_buffer, kBufferSize)) {
            DropBuffer();
            return false;
        }
        g_readPosition = 0;
    }
    std::memcpy(out, g_buffer + g_readPosition, length);
    // Bytes handed out are erased here, so the buffer keeps no copy of what a caller received.
    ZelCryptoWipe(g_buffer + g_readPosition, length);
    g_readPosition += length;
    return true;
}

// The address never changes, but the mutex and generator behind it are constructed only while the
// module is initialised.
ZelRandom *ZelRandomGetDefault(void) { return reinterpret_cast<ZelRandom *>(&g_locked); }

void ZelLockedRandomFill(ZelRandom *object, void *buffer, ZelUint length)
{
    auto *locked = reinterpret_cast<ZelLockedRandom *>(object);
    // Held for the whole fill, so concurrent callers cannot interleave their steps on the
    // generator's state.
    Locked lock(&locked->mutex);
    locked->generator.ops->getBytes(reinterpret_cast<ZelRandom *>(&locked->generator), buffer, length);
}

} // extern "C"
