/*
 * Manages reference-counted audio frames and three ways of keeping them at hand. A frame is a
 * handle sharing an implementation that holds the samples, the format and a locked property set,
 * so a change made through one handle shows in its copies. A use count of 1 means nobody else
 * holds the frame, which the pool and the factory test before they reuse it. The pool reshapes a
 * free frame and gives out a copy of its handle, the factory returns its own handle, and the ring
 * passes handles from a producer to a consumer through two atomic indices.
 */
#include "Audio/Common/ZelAudioFrame.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string_view>

#include "Audio/Common/ZelAudio.h"
#include "Audio/Common/ZelAudioCommonInternal.h"
#include "Audio/Common/ZelAudioFrameInline.h"
#include "Media/Common/ZelMediaFrameInternal.h"
#include "Os/ZelLog.h"
#include "Utils/ZelFifoImpl.h"
#include "Utils/ZelListImpl.h"
#include "Utils/ZelText.h"

namespace {

constexpr const char *kFile = "Audio/Common/ZelAudioFrame";
// Reported when no energy has been set. A frame whose energy was set to -96 gives the same answer,
// so ZelAudioFrameHasEnergy is needed to tell the two apart.
constexpr ZelInt kNoEnergy = -96;
constexpr const char *kEnergy = "energy";
constexpr const char *kSpeechDetected = "speechDetected";
constexpr const char *kDiscontinuous = "discontinuous";

// Counts buffer reallocations of reconstruction over all frames; races only shift the warning.
std::atomic<int> gReallocationCountdown{100};

// Copy builds a handle in raw storage while Assign replaces the one already there; both turn the
// null result of a failure into false for the container code.
struct AudioFrameTraits {
    using Type = ZelAudioFrame;
    static bool Copy(ZelAudioFrame *slot, const ZelAudioFrame *src) { return ZelAudioFrameConstructCopy(slot, src) != nullptr; }
    static bool Assign(ZelAudioFrame *x, const ZelAudioFrame *src) { return ZelAudioFrameAssign(x, src) != nullptr; }
    static void Destroy(ZelAudioFrame *x) { ZelAudioFrameDestruct(x); }
};

using zel::audio::IsSampleFormat;

// Gives 4 for every code other than IN16, even for codes that are no sample format, so callers
// check IsSampleFormat first.
ZelUint32 BytesPerSample(ZelUint code) { return code == ZEL_AUDIO_FORMAT_IN16 ? 2 : 4; }

ZelProperties *Properties(const ZelAudioFrame *frame) { return &ZelAudioFrameGetImpl(frame)->base.properties; }

// A name borrowed from a literal: the property set's core operations take names as strings, and
// frames are read and recycled on every step of the audio path, where nothing may allocate.
ZelString NameView(std::string_view name)
{
    return ZelString{nullptr, const_cast<char *>(name.data()), static_cast<ZelUint>(name.size()), 0};
}

// Removes the properties one by one under a copy of each name on the stack: destroying a set
// that still holds properties copies every name on the heap to announce its removal, and a
// recycled frame must not allocate. Names too long for the stack are left to the destruction.
void EmptyProperties(ZelProperties *set);

using zel::mediaframe::FindProperty;

// Strips the three properties set by this code, so that energy or flags of the old audio do not
// stick to new samples; properties under other names stay. The lock covers both the lookup and the
// removal.
void RemoveAudioProperties(ZelProperties *set)
{
    ZelMutexLock(&set->mutex);
    for (const char *name : {kEnergy, kSpeechDetected, kDiscontinuous}) {
        if (FindProperty(set, name) == nullptr) continue;
        const ZelString view = NameView(name);
        ZelPropertiesRemoveProperty_(&view, set, true, 0);
    }
    ZelMutexUnlock(&set->mutex);
}

// Tries to overwrite an existing value in place and builds a property value only when that fails.
// The temporary is destructed whether or not the set accepted it.
bool SetBool(const ZelAudioFrame *frame, const char *name, ZelBool value)
{
    if (zel::mediaframe::SetInPlace<ZelBool>(Properties(frame), name, value, ZelPropertyValueGetBoolPtr)) return true;
    ZelPropertyValue v;
    if (ZelPropertyValueConstructBool(&v, value, true) == nullptr) return false;
    const bool ok = ZelPropertiesSetPropertyCStr(Properties(frame), name, &v);
    ZelPropertyValueDestruct(&v);
    return ok;
}

// The value found lies inside the set, so the lock is held until it has been read. False covers
// both a missing property and a value that ZelPropertyValueGetBool refuses.
bool GetBool(const ZelAudioFrame *frame, const char *name, ZelBool *out)
{
    ZelProperties *set = Properties(frame);
    ZelMutexLock(&set->mutex);
    const ZelPropertyValue *v = FindProperty(set, name);
    const bool found = v != nullptr && ZelPropertyValueGetBool(v, out) != nullptr;
    ZelMutexUnlock(&set->mutex);
    return found;
}

bool GetInt(const ZelAudioFrame *frame, const char *name, ZelInt *out)
{
    ZelProperties *set = Properties(frame);
    ZelMutexLock(&set->mutex);
    const ZelPropertyValue *v = FindProperty(set, name);
    const bool found = v != nullptr && ZelPropertyValueGetInt(v, out) != nullptr;
    ZelMutexUnlock(&set->mutex);
    return found;
}

const char *NameOf(const ZelString *name) { return ZelStringCStr(name); }

// The ring's indices: each is written by one side and read by the other.
std::atomic_ref<ZelUint32> Index(const ZelUint32 &i) { return std::atomic_ref<ZelUint32>(const_cast<ZelUint32 &>(i)); }

ZelAudioFrame *NewHandle(ZelAllocator *allocator)
{
    return static_cast<ZelAudioFrame *>(ZelAllocatorAllocate(allocator, sizeof(ZelAudioFrame)));
}

// For handles whose frame has been constructed, since it is destructed first. Where construction
// failed, callers deallocate the raw memory directly.
void FreeHandle(ZelAudioFrame *frame, ZelAllocator *allocator)
{
    ZelAudioFrameDestruct(frame);
    ZelAllocatorDeallocate(allocator, frame, sizeof(ZelAudioFrame));
}

// The position must be a real node; the end of the list carries no element.
ZelAudioFrame *Handle(ZelListIterator_ZelVoidPtr it)
{
    return static_cast<ZelAudioFrame *>(reinterpret_cast<ZelListNode_ZelVoidPtr *>(it.node)->element);
}

// Ends the list's own handles, then drops the nodes. A frame that someone holds a copy of lives
// on, but a bare pointer to one of these handles is dangling afterwards.
void FreeAllHandles(ZelList_ZelVoidPtr *list, ZelAllocator *allocator)
{
    for (auto it = ZelList_ZelVoidPtrBegin(list); it.node != ZelList_ZelVoidPtrEnd(list).node;
         it = ZelList_ZelVoidPtrIteratorNext(it))
        FreeHandle(Handle(it), allocator);
    ZelList_ZelVoidPtrClear(list);
}

} // namespace

extern "C" {

ZEL_DEQUE_DEFINE(ZelAudioFrame, AudioFrameTraits, kFile)
ZEL_FIFO_DEFINE(ZelAudioFrame, AudioFrameTraits, kFile)

void ZelAudioFrameImplDelete_(void *impl, ZelAllocator *allocator)
{
    // Serves as the deleter of the shared pointer and is also called directly when no handle can
    // be built around a finished implementation.
    ZelMediaFrameImplDestruct(&static_cast<ZelAudioFrameImpl *>(impl)->base);
    ZelAllocatorDeallocate(allocator, impl, sizeof(ZelAudioFrameImpl));
}

ZelAudioFrame *ZelAudioFrameImplConstruct(ZelAudioFrame *frame, const ZelMediaFormat *format, const void *data,
                                          ZelUint32 size, ZelUint32 numberOfSamples, ZelUint32 sampleRate,
                                          ZelUint32 numberOfChannels, const ZelProperties *properties,
                                          ZelAllocator *allocator)
{
    auto *impl = static_cast<ZelAudioFrameImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelAudioFrameImpl)));
    if (impl == nullptr) return nullptr;
    // Usable until the base has been constructed: it returns the memory without destructing
    // anything.
    const auto fail = [&]() -> ZelAudioFrame * {
        ZelAllocatorDeallocate(allocator, impl, sizeof(ZelAudioFrameImpl));
        return nullptr;
    };
    // Samples are counted over all channels together: 960 samples in 2 channels are 480 each,
    // while 961 are refused. The test for 0 channels also keeps the remainder from dividing by 0.
    if (numberOfSamples != 0 && numberOfChannels != 0 && numberOfSamples % numberOfChannels != 0) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "number of samples should be a multiple of number of channels.\n");
        return fail();
    }
    const ZelUint code = format->code;
    if (!IsSampleFormat(code) && code != ZEL_AUDIO_FORMAT_NULL) {
        char text[5];
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "invalid format for an audio frame: %s.",
                      ZelMediaFormatToString(format, text));
    }
    // Applies to sample formats alone, because a default frame has the NULL format with a rate and
    // a channel count of 0.
    if (IsSampleFormat(code) && (sampleRate == 0 || numberOfChannels == 0)) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "sample rate and number of channels must not be 0.");
        return fail();
    }
    // The product is formed in 64 bits: 0x40000000 samples of 4 bytes would wrap to 0 in 32 bits
    // and let any size pass.
    if (IsSampleFormat(code) && static_cast<ZelUint64>(size) < ZelUint64{BytesPerSample(code)} * numberOfSamples) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "size is too small for the given format.");
        return fail();
    }
    if (ZelMediaFrameImplConstruct(&impl->base, data, size, format, ZEL_MEDIATYPE_Audio, properties, allocator) == nullptr)
        return fail();
    impl->numberOfSamples = numberOfSamples;
    impl->sampleRate = sampleRate;
    impl->numberOfChannels = numberOfChannels;
    // The base exists from here on, so a failure has to go through the deleter, which destructs it
    // before freeing the memory.
    if (ZelMediaFrameConstructFromImpl(&frame->base, &impl->base, ZelAudioFrameImplDelete_, allocator) == nullptr) {
        ZelAudioFrameImplDelete_(impl, allocator);
        return nullptr;
    }
    return frame;
}

ZelAudioFrame *ZelAudioFrameConstructDefault(ZelAudioFrame *frame, ZelAllocator *allocator)
{
    ZelMediaFormat format{ZEL_AUDIO_FORMAT_NULL};
    return ZelAudioFrameImplConstruct(frame, &format, nullptr, 0, 0, 0, 0, nullptr, allocator);
}

ZelAudioFrame *ZelAudioFrameConstructCopy(ZelAudioFrame *frame, const ZelAudioFrame *other)
{
    return ZelMediaFrameConstructCopy(&frame->base, &other->base) != nullptr ? frame : nullptr;
}

// Refuses media frames of another type, since the other functions here treat the implementation
// behind the handle as an audio one.
ZelAudioFrame *ZelAudioFrameConstructFromMediaFrame(ZelAudioFrame *frame, const ZelMediaFrame *mediaFrame)
{
    if (ZelMediaFrameGetType(mediaFrame) != ZEL_MEDIATYPE_Audio) return nullptr;
    return ZelMediaFrameConstructCopy(&frame->base, mediaFrame) != nullptr ? frame : nullptr;
}

ZelAudioFrame *ZelAudioFrameAssign(ZelAudioFrame *frame, const ZelAudioFrame *other)
{
    return ZelMediaFrameAssign(&frame->base, &other->base) != nullptr ? frame : nullptr;
}

void ZelAudioFrameDestruct(ZelAudioFrame *frame) { ZelMediaFrameDestruct(&frame->base); }

// Gives a frame a new shape for reuse. Returns 1 when the present buffer was kept, 0 when a new
// one took its place, and 2 when the request was refused or memory ran out, in which case the
// frame is as it was before.
int ZelAudioFrameReconstruct(ZelAudioFrame *frame, const ZelMediaFormat *format, ZelUint32 numberOfSamples,
                             ZelUint32 sampleRate, ZelUint32 numberOfChannels)
{
    // Another holder would see its samples and format change underneath it, so the caller must
    // have the sole use.
    if (frame->base.sp.object == nullptr || ZelSharedPtrGetUseCount(&frame->base.sp) != 1) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "Audio frames with multiple references can't be reconstructed.");
        return 2;
    }
    if (IsSampleFormat(format->code) && (sampleRate == 0 || numberOfChannels == 0)) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "sample rate and number of channels must not be 0.");
        return 2;
    }
    if (numberOfChannels != 0 && numberOfSamples % numberOfChannels != 0) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "number of samples should be a multiple of number of channels.\n");
        return 2;
    }
    ZelAudioFrameImpl *impl = ZelAudioFrameGetImpl(frame);
    const ZelUint64 needed = ZelUint64{numberOfSamples} * (format->code == ZEL_AUDIO_FORMAT_IN16 ? 2 : 4);
    // Buffer sizes are kept in 32 bits, so a larger need is refused before the cast below could
    // cut it short.
    if (needed > 0xFFFFFFFFu) return 2;
    // A buffer is never shrunk: a frame of 1920 bytes reshaped to 480 samples of IN16 needs 960,
    // keeps all 1920 and goes on reporting 1920 as its size. The samples themselves are not
    // cleared.
    if (needed <= impl->base.size) {
        impl->numberOfChannels = numberOfChannels;
        impl->sampleRate = sampleRate;
        impl->numberOfSamples = numberOfSamples;
        impl->base.format = *format;
        RemoveAudioProperties(&impl->base.properties);
        return 1;
    }
    // Read before the swap: afterwards the old implementation belongs to fresh and goes away with
    // it, so impl must not be used from then on.
    const ZelUint32 oldSize = impl->base.size;
    ZelAudioFrame fresh;
    if (ZelAudioFrameImplConstruct(&fresh, format, nullptr, static_cast<ZelUint32>(needed), numberOfSamples, sampleRate,
                                   numberOfChannels, nullptr, impl->base.allocator) == nullptr)
        return 2;
    ZelMediaFrameSwap(&frame->base, &fresh.base);
    RemoveAudioProperties(Properties(frame));
    ZelAudioFrameDestruct(&fresh);
    // A first buffer is not counted as a reallocation. fetch_sub returns the value before the
    // decrement, so starting from 100 the hundredth reallocation sees 1 - 1 = 0, warns and starts
    // the count again.
    if (oldSize == 0) {
        ZEL_LOG_DEBUG(zelAudioFrameLogCategory, kFile, "reconstruct frame has no buffer, allocating new buffer.");
    } else if (gReallocationCountdown.fetch_sub(1) - 1 <= 0) {
        ZEL_LOG_WARNING(zelAudioFrameLogCategory, kFile, "allocating new buffer in audio frame reconstruct 100 times.");
        gReallocationCountdown.store(100);
    }
    return 0;
}

ZelUint32 ZelAudioFrameGetNumberOfSamples(const ZelAudioFrame *frame) { return ZelAudioFrameGetImpl(frame)->numberOfSamples; }
ZelUint32 ZelAudioFrameGetSampleRate(const ZelAudioFrame *frame) { return ZelAudioFrameGetImpl(frame)->sampleRate; }
ZelUint32 ZelAudioFrameGetNumberOfChannels(const ZelAudioFrame *frame) { return ZelAudioFrameGetImpl(frame)->numberOfChannels; }
ZelMediaFormat ZelAudioFrameGetFormat(const ZelAudioFrame *frame) { return ZelAudioFrameGetImpl(frame)->base.format; }
ZelUint32 ZelAudioFrameGetBufferSize(const ZelAudioFrame *frame) { return ZelAudioFrameGetImpl(frame)->base.size; }
// Points into the shared buffer, so it is good only while the frame is held and not reconstructed
// with a larger need.
void *ZelAudioFrameGetData(const ZelAudioFrame *frame) { return ZelAudioFrameGetImpl(frame)->base.data; }

// In nanoseconds, rounded down: 960 samples in 2 channels at 48000 Hz are 480 x 1000000000 / 48000
// = 10000000, or 10 ms. Even the largest 32-bit sample count times 1000000000 fits in 64 bits. A
// frame without rate or channels lasts 0.
ZelInt64 ZelAudioFrameGetDuration(const ZelAudioFrame *frame)
{
    const ZelAudioFrameImpl *impl = ZelAudioFrameGetImpl(frame);
    if (impl->sampleRate == 0 || impl->numberOfChannels == 0) return 0;
    return static_cast<ZelInt64>(ZelUint64{impl->numberOfSamples / impl->numberOfChannels} * 1000000000ull / impl->sampleRate);
}

// Fills the whole buffer or nothing: format and count must equal those of the frame, and no
// conversion takes place. Although the handle is const, the samples written are seen through every
// handle that shares the frame.
ZelBool ZelAudioFrameCopySamples(const ZelAudioFrame *frame, const void *source, ZelUint32 count,
                                 const ZelMediaFormat *format)
{
    ZelAudioFrameImpl *impl = ZelAudioFrameGetImpl(frame);
    if (format->code != impl->base.format.code || count != impl->numberOfSamples || !IsSampleFormat(format->code))
        return false;
    // A frame without samples may have no buffer, and memcpy must not be given a null pointer even
    // for 0 bytes.
    if (count != 0) std::memcpy(impl->base.data, source, std::size_t{count} * BytesPerSample(format->code));
    return true;
}

// The frame can be const because the properties belong to the shared implementation, so other
// holders of the frame see the new energy as well.
ZelBool ZelAudioFrameSetEnergy(const ZelAudioFrame *frame, ZelInt energy)
{
    if (zel::mediaframe::SetInPlace<ZelInt>(Properties(frame), kEnergy, energy, ZelPropertyValueGetIntPtr))
        return true;
    return ZelPropertiesSetIntCStr(Properties(frame), kEnergy, energy, true);
}

ZelBool ZelAudioFrameSetSpeechDetected(const ZelAudioFrame *frame, ZelBool speech) { return SetBool(frame, kSpeechDetected, speech); }

ZelBool ZelAudioFrameSetDiscontinuous(const ZelAudioFrame *frame, ZelBool discontinuous)
{
    return SetBool(frame, kDiscontinuous, discontinuous);
}

ZelInt ZelAudioFrameGetEnergy(const ZelAudioFrame *frame)
{
    ZelInt energy = kNoEnergy;
    return GetInt(frame, kEnergy, &energy) ? energy : kNoEnergy;
}

ZelBool ZelAudioFrameHasEnergy(const ZelAudioFrame *frame)
{
    ZelInt energy;
    return GetInt(frame, kEnergy, &energy);
}

ZelBool ZelAudioFrameGetSpeechDetected(const ZelAudioFrame *frame, ZelBool *out)
{
    ZelBool value = false;
    if (GetBool(frame, kSpeechDetected, &value)) {
        *out = value;
        return true;
    }
    *out = false;
    ZEL_LOG_DEBUG(zelAudioFrameLogCategory, kFile, "can't get speech detected property.");
    return false;
}

// When the property is missing, out is left untouched, unlike in ZelAudioFrameGetSpeechDetected,
// which writes false; callers have to look at the result first.
ZelBool ZelAudioFrameGetDiscontinuityBit(const ZelAudioFrame *frame, ZelBool *out)
{
    ZelBool value = false;
    if (GetBool(frame, kDiscontinuous, &value)) {
        *out = value;
        return true;
    }
    ZEL_LOG_DEBUG(zelAudioFrameLogCategory, kFile, "can't get marker bit property.");
    return false;
}

}

namespace {

void EmptyProperties(ZelProperties *set)
{
    ZelMutexLock(&set->mutex);
    char name[128];
    // Each round starts again from the root, because a removal changes the tree and the node just
    // visited is gone, then walks down to the leftmost node.
    for (const ZelMapNode_ZelString__ZelPropertyValue *n = set->map.root; n != nullptr; n = set->map.root) {
        while (n->left != nullptr) n = n->left;
        const std::string_view key = zel::text::View(&n->key);
        // The array also needs a terminator, so names of up to 127 characters are handled; the
        // first longer one ends the loop and leaves the remaining properties in the set.
        if (key.size() >= sizeof name) break;
        // The key belongs to the node about to be removed, so the name passed to the removal has
        // to live elsewhere.
        std::memcpy(name, key.data(), key.size());
        name[key.size()] = '\0';
        const ZelString view = NameView(std::string_view(name, key.size()));
        const ZelSizeT before = set->map.size;
        ZelPropertiesRemoveProperty_(&view, set, true, 0);
        // If a removal took nothing out, the same node would be found again and the loop would
        // never end.
        if (set->map.size == before) break;
    }
    ZelMutexUnlock(&set->mutex);
}

} // namespace

extern "C" {

// ---- frame ring ----

ZelAudioFrameRing *ZelAudioFrameRingConstruct(ZelAudioFrameRing *ring, ZelUint32 capacity, const char *name,
                                              ZelAllocator *allocator)
{
    // The limit is checked before anything is built, so this refusal leaves nothing to undo. One
    // slot stays free to tell full from empty: a capacity of 8 holds 7 frames.
    if (capacity == 0 || std::size_t{capacity} * sizeof(ZelAudioFrame) > allocator->maxSize) return nullptr;
    ring->allocator = allocator;
    ring->head = ring->tail = 0;
    ring->capacity = capacity;
    if (ZelStringConstructCStr(&ring->name, name != nullptr ? name : "", allocator) == nullptr) return nullptr;
    ring->slots = static_cast<ZelAudioFrame *>(ZelAllocatorAllocate(allocator, std::size_t{capacity} * sizeof(ZelAudioFrame)));
    if (ring->slots == nullptr) {
        ZelStringDestruct(&ring->name);
        return nullptr;
    }
    // Slots without a frame hold an empty pointer, so the destructor can treat used and unused
    // slots alike and a push can build straight into its slot.
    for (ZelUint32 i = 0; i < capacity; ++i) ZelSharedPtrConstructEmpty(&ring->slots[i].base.sp);
    if (ZelAudioFrameConstructDefault(&ring->lastPopped, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, ring->slots, std::size_t{capacity} * sizeof(ZelAudioFrame));
        ZelStringDestruct(&ring->name);
        return nullptr;
    }
    return ring;
}

void ZelAudioFrameRingDestruct(ZelAudioFrameRing *ring)
{
    for (ZelUint32 i = 0; i < ring->capacity; ++i) ZelSharedPtrDestruct(&ring->slots[i].base.sp);
    ZelAllocatorDeallocate(ring->allocator, ring->slots, std::size_t{ring->capacity} * sizeof(ZelAudioFrame));
    ZelAudioFrameDestruct(&ring->lastPopped);
    ZelStringDestruct(&ring->name);
}

// The producer's side. A full ring is reported through full with a result of true; false means
// that the tail was moved by someone else during the call, and then full is not written.
ZelBool ZelAudioFrameRingPush(ZelAudioFrameRing *ring, const ZelAudioFrame *frame, ZelBool *full)
{
    ZelUint32 tail = Index(ring->tail).load(std::memory_order_relaxed);
    // Pairs with the release in the pop: once the new head is seen, the slot it gave up is seen as
    // emptied too.
    const ZelUint32 head = Index(ring->head).load(std::memory_order_acquire);
    // With a capacity of 4 and the tail at 3, next is 0; if the head is 0 as well, slots 0 to 2
    // are taken and the ring counts as full.
    const ZelUint32 next = tail + 1 == ring->capacity ? 0 : tail + 1;
    if (next == head) {
        *full = true;
        return true;
    }
    ZelAudioFrameConstructCopy(&ring->slots[tail], frame);
    // The slot is written before the tail that exposes it is published.
    if (!Index(ring->tail).compare_exchange_strong(tail, next, std::memory_order_release, std::memory_order_relaxed)) {
        ZelSharedPtrReset(&ring->slots[tail].base.sp);
        return false;
    }
    *full = false;
    return true;
}

// The consumer's side. The result points to a handle owned by the ring that the next successful
// pop replaces, so a caller who needs the frame longer must copy the handle.
ZelAudioFrame *ZelAudioFrameRingPop(ZelAudioFrameRing *ring, ZelBool *empty)
{
    ZelUint32 head = Index(ring->head).load(std::memory_order_relaxed);
    const ZelUint32 tail = Index(ring->tail).load(std::memory_order_acquire);
    if (head == tail) {
        *empty = true;
        return nullptr;
    }
    *empty = false;
    // Move the frame out: the last-popped handle takes the slot's use, the slot is left empty.
    ZelAudioFrameDestruct(&ring->lastPopped);
    ring->lastPopped = ring->slots[head];
    // Has to happen before the new head is published, since the producer may build another frame
    // in this slot as soon as it sees it.
    ZelSharedPtrConstructEmpty(&ring->slots[head].base.sp);
    const ZelUint32 next = head + 1 == ring->capacity ? 0 : head + 1;
    if (!Index(ring->head).compare_exchange_strong(head, next, std::memory_order_release, std::memory_order_relaxed))
        return nullptr;
    return &ring->lastPopped;
}

// The frame stays in the ring and the result points into its slot, so it must not be used after
// the frame has been popped.
ZelAudioFrame *ZelAudioFrameRingPeekFront(ZelAudioFrameRing *ring, ZelBool *empty)
{
    const ZelUint32 head = Index(ring->head).load(std::memory_order_relaxed);
    const ZelUint32 tail = Index(ring->tail).load(std::memory_order_acquire);
    *empty = head == tail;
    return *empty ? nullptr : &ring->slots[head];
}

ZelAudioFrame *ZelAudioFrameRingPeekBack(ZelAudioFrameRing *ring, ZelBool *empty)
{
    const ZelUint32 head = Index(ring->head).load(std::memory_order_acquire);
    const ZelUint32 tail = Index(ring->tail).load(std::memory_order_acquire);
    *empty = head == tail;
    // The newest frame lies one slot before the tail; with a capacity of 4 and the tail at 0 that
    // is slot 3.
    return *empty ? nullptr : &ring->slots[tail == 0 ? ring->capacity - 1 : tail - 1];
}

ZelUint32 ZelAudioFrameRingSize(const ZelAudioFrameRing *ring)
{
    const ZelUint32 head = Index(ring->head).load(std::memory_order_acquire);
    const ZelUint32 tail = Index(ring->tail).load(std::memory_order_acquire);
    // With a capacity of 4, head 3 and tail 1, the frames are in slots 3 and 0: 4 - (3 - 1) = 2.
    // The two indices are read one after the other, so the number may be out of date while the
    // other side works.
    return tail >= head ? tail - head : ring->capacity - (head - tail);
}

ZelBool ZelAudioFrameRingIsEmpty(const ZelAudioFrameRing *ring)
{
    return Index(ring->head).load(std::memory_order_acquire) == Index(ring->tail).load(std::memory_order_acquire);
}

// ---- pool ----

ZelAudioFramePool *ZelAudioFramePoolConstruct(ZelAudioFramePool *pool, ZelUint32 capacity, ZelAllocator *allocator)
{
    pool->allocator = allocator;
    if (ZelMutexConstruct(&pool->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelStringConstructDefault(&pool->name, allocator) == nullptr) {
        ZelMutexDestruct(&pool->mutex);
        return nullptr;
    }
    pool->capacity = capacity;
    pool->count = 0;
    ZelList_ZelVoidPtrConstruct(&pool->list, allocator);
    // The list has no node yet; the first request finds it empty and sets current before reading
    // it.
    pool->current = ZelList_ZelVoidPtrEnd(&pool->list);
    return pool;
}

void ZelAudioFramePoolDestruct(ZelAudioFramePool *pool)
{
    FreeAllHandles(&pool->list, pool->allocator);
    ZelList_ZelVoidPtrDestruct(&pool->list);
    ZelStringDestruct(&pool->name);
    ZelMutexDestruct(&pool->mutex);
}

namespace {

// A new "NULL" frame in a handle of the pool's, listed before pos; its node, or a NULL node.
ZelListIterator_ZelVoidPtr PoolCreateAudioFrame(ZelAudioFramePool *pool, ZelListIterator_ZelVoidPtr pos)
{
    ZelAudioFrame *frame = NewHandle(pool->allocator);
    if (frame == nullptr) return {nullptr};
    if (ZelAudioFrameConstructDefault(frame, pool->allocator) == nullptr) {
        ZelAllocatorDeallocate(pool->allocator, frame, sizeof(ZelAudioFrame));
        return {nullptr};
    }
    ZelVoidPtr element = frame;
    const ZelListIterator_ZelVoidPtr it = ZelList_ZelVoidPtrInsert(&pool->list, pos, &element);
    // The frame is already constructed at this point but not listed, so it must be freed here or
    // nobody would own it.
    if (it.node == nullptr) {
        FreeHandle(frame, pool->allocator);
        return it;
    }
    ++pool->count;
    ZEL_LOG_DEBUG(zelAudioFrameLogCategory, kFile, "Empty frame constructed for %s", NameOf(&pool->name));
    if (pool->count > 1000)
        ZEL_LOG_WARNING(zelAudioFrameLogCategory, kFile, "Creating over 1000 frames for %s", NameOf(&pool->name));
    return it;
}

} // namespace

// Gives out a copy of a pool handle, which raises the use count to 2; the frame is free again once
// the caller's copies are gone. The request is tried on the frame at current, and a new one is
// made if that is still in use. Null leaves out unconstructed.
ZelAudioFrame *ZelAudioFramePoolConstructEmptyFrame(ZelAudioFramePool *pool, ZelAudioFrame *out,
                                                    ZelUint32 numberOfSamples, ZelUint32 sampleRate,
                                                    ZelUint32 numberOfChannels, const ZelMediaFormat *format)
{
    ZelMutexLock(&pool->mutex);
    ZelAudioFrame *result = nullptr;
    const ZelListIterator_ZelVoidPtr end = ZelList_ZelVoidPtrEnd(&pool->list);
    // Runs once; the loop lets each failure break out to the single unlock below.
    do {
        if (ZelList_ZelVoidPtrEmpty(&pool->list)) {
            const ZelListIterator_ZelVoidPtr it = PoolCreateAudioFrame(pool, ZelList_ZelVoidPtrBegin(&pool->list));
            if (it.node == nullptr) break;
            pool->current = it;
        } else if (ZelSharedPtrGetUseCount(&Handle(pool->current)->base.sp) != 1) {
            if (pool->count >= pool->capacity) {
                ZEL_LOG_DEBUG(zelAudioFrameLogCategory, kFile,
                              "Maximum capacity of %d reached for %s, making a full copy of the frame.",
                              static_cast<int>(pool->capacity), NameOf(&pool->name));
                // At capacity the busy frame is dropped from the pool, not copied: its users keep
                // it alive, and it is freed when they let go. Its place in the count goes to the
                // new frame made next.
                ZelAudioFrame *held = Handle(pool->current);
                pool->current = ZelList_ZelVoidPtrErase(&pool->list, pool->current);
                FreeHandle(held, pool->allocator);
                --pool->count;
            }
            // The new frame goes before the busy one, so the step forward below returns to that
            // one. With a capacity of 3 and nothing released, A grows to B A and B C A; then A is
            // dropped, D is appended, and B is tried next.
            const ZelListIterator_ZelVoidPtr it = PoolCreateAudioFrame(pool, pool->current);
            if (it.node == nullptr) break;
            pool->current = it;
        }
        ZelAudioFrame *frame = Handle(pool->current);
        if (ZelAudioFrameReconstruct(frame, format, numberOfSamples, sampleRate, numberOfChannels) == 2) {
            ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "Unable to reconstruct audio frame for %s", NameOf(&pool->name));
            break;
        }
        pool->current = ZelList_ZelVoidPtrIteratorNext(pool->current);
        // Wraps around, so that current names a real frame for the next request.
        if (pool->current.node == end.node) pool->current = ZelList_ZelVoidPtrBegin(&pool->list);
        if (ZelAudioFrameConstructCopy(out, frame) == nullptr) {
            ZEL_LOG_WARNING(zelAudioFrameLogCategory, kFile, "Unable to copy ZelAudioFrame for %s", NameOf(&pool->name));
            break;
        }
        result = out;
    } while (false);
    ZelMutexUnlock(&pool->mutex);
    return result;
}

// ---- factory ----

namespace {

ZelAudioFrame *FactoryCreateNewFrame(ZelAudioFrameFactory *factory)
{
    ZelAudioFrame *frame = NewHandle(factory->allocator);
    if (frame == nullptr) return nullptr;
    // Formed in 64 bits because the frame takes a 32-bit size; a larger product is refused instead
    // of cut off.
    const ZelUint64 bytes = ZelUint64{factory->numberOfSamples} * factory->bytesPerSample;
    if (bytes > 0xFFFFFFFFu ||
        ZelAudioFrameImplConstruct(frame, &factory->format, nullptr, static_cast<ZelUint32>(bytes), factory->numberOfSamples,
                                   factory->sampleRate, factory->numberOfChannels, nullptr, factory->allocator) == nullptr) {
        ZelAllocatorDeallocate(factory->allocator, frame, sizeof(ZelAudioFrame));
        return nullptr;
    }
    ZelVoidPtr element = frame;
    if (!ZelList_ZelVoidPtrPushBack(&factory->list, &element)) {
        FreeHandle(frame, factory->allocator);
        return nullptr;
    }
    // Counts every frame ever made and is not lowered when frames are freed, so it can exceed the
    // length of the list.
    ++factory->allocated;
    ZEL_LOG_INFO(zelAudioFrameLogCategory, kFile, "Audio Frame Factory %s allocated a new frame, total allocated: %zu",
                 NameOf(&factory->name), factory->allocated);
    return frame;
}

} // namespace

ZelAudioFrameFactory *ZelAudioFrameFactoryConstruct(ZelAudioFrameFactory *factory, ZelUint32 sampleRate,
                                                    ZelUint32 numberOfChannels, const ZelMediaFormat *format,
                                                    ZelUint32 numberOfSamples, const char *name,
                                                    ZelAllocator *allocator)
{
    if (!IsSampleFormat(format->code)) return nullptr;
    ZelList_ZelVoidPtrConstruct(&factory->list, allocator);
    factory->allocated = 0;
    factory->allocator = allocator;
    factory->sampleRate = sampleRate;
    factory->numberOfChannels = numberOfChannels;
    factory->format = *format;
    factory->numberOfSamples = numberOfSamples;
    factory->bytesPerSample = BytesPerSample(format->code);
    if (ZelStringConstructCStr(&factory->name, name != nullptr ? name : "", allocator) == nullptr) return nullptr;
    // One frame is made at once, since ZelAudioFrameFactoryGetFrame expects a front node and
    // treats an empty list as an error.
    if (FactoryCreateNewFrame(factory) == nullptr) {
        ZelStringDestruct(&factory->name);
        return nullptr;
    }
    return factory;
}

void ZelAudioFrameFactoryDestruct(ZelAudioFrameFactory *factory)
{
    FreeAllHandles(&factory->list, factory->allocator);
    ZelList_ZelVoidPtrDestruct(&factory->list);
    ZelStringDestruct(&factory->name);
}

// Returns the factory's own handle, not a copy. The caller must copy it while using the frame:
// with a use count of 1 the same frame will be given out again. A recycled frame comes without its
// old properties but with its old samples.
ZelAudioFrame *ZelAudioFrameFactoryGetFrame(ZelAudioFrameFactory *factory)
{
    if (ZelList_ZelVoidPtrEmpty(&factory->list)) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "Frame factory %s is empty, that should never be the case.",
                      NameOf(&factory->name));
        return nullptr;
    }
    const ZelListIterator_ZelVoidPtr front = ZelList_ZelVoidPtrBegin(&factory->list);
    ZelAudioFrame *frame = Handle(front);
    // Only the front is tested. Recycled and new frames go to the back, so the front is the one
    // given out longest ago; if it is still held, the factory grows instead of searching on.
    if (ZelSharedPtrGetUseCount(&frame->base.sp) != 1) return FactoryCreateNewFrame(factory);
    ZelMediaFrameImpl *impl = ZelMediaFrameGetImpl(&frame->base);
    // Emptied first so that the destruction below finds no properties left to announce, apart from
    // any that a long name made it leave behind.
    EmptyProperties(&impl->properties);
    ZelPropertiesDestruct(&impl->properties);
    if (ZelPropertiesConstruct(&impl->properties, frame->base.sp.allocator) == nullptr)
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile,
                      "Frame factory %s, unable to construct a new property object for the recycled audio frame.",
                      NameOf(&factory->name));
    // Relinked, not copied: moving the front node to the back needs no memory.
    ZelList_ZelVoidPtrSplice(&factory->list, ZelList_ZelVoidPtrEnd(&factory->list), &factory->list, front,
                             ZelList_ZelVoidPtrIteratorNext(front));
    return frame;
}

// Frees the factory's handles, so pointers obtained from ZelAudioFrameFactoryGetFrame are no
// longer valid, while frames held through copies keep their old length.
ZelBool ZelAudioFrameFactorySetNumberOfSamples(ZelAudioFrameFactory *factory, ZelUint32 numberOfSamples)
{
    if (numberOfSamples == factory->numberOfSamples) return true;
    FreeAllHandles(&factory->list, factory->allocator);
    // Stored before the new frame is made, because FactoryCreateNewFrame takes the size from the
    // factory.
    factory->numberOfSamples = numberOfSamples;
    if (FactoryCreateNewFrame(factory) == nullptr) {
        ZEL_LOG_ERROR(zelAudioFrameLogCategory, kFile, "Frame factory %s: unable to create new audio frame.",
                      NameOf(&factory->name));
        return false;
    }
    return true;
}

} // extern "C"
