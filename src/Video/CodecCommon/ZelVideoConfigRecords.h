// Reaching into the encoders' generated configuration records from C++: the field record behind
// a two-level copy-on-write handle, read as it stands or written after both levels were made
// private to the handle. The encoders' hand-written configuration rules use these instead of
// spelling out the two unsharing steps at every member they tune.
#ifndef ZEL_VIDEO_CODECCOMMON_CONFIG_RECORDS_H
#define ZEL_VIDEO_CODECCOMMON_CONFIG_RECORDS_H

#include <cstddef>

#include "Os/ZelSharedPtr.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelBasicTypesContainer.h"

namespace zel::config {

// The field record of a handle after both levels are made private to it (copy on write);
// nullptr for an empty handle or when memory fails.
template <class S0Impl, class Impl, class H>
S0Impl *Writable(H *h, ZelBool (*detach)(H *), ZelBool (*implDetach)(Impl *))
{
    if (h == nullptr || ZelSharedPtrGet(&h->sp) == nullptr || !detach(h)) return nullptr;
    auto *impl = static_cast<Impl *>(ZelSharedPtrGet(&h->sp));
    if (!implDetach(impl)) return nullptr;
    return static_cast<S0Impl *>(ZelSharedPtrGet(&impl->content.sp));
}

// The field record a handle shares; nullptr for an empty handle.
template <class S0Impl, class Impl, class H>
const S0Impl *Readable(const H *h)
{
    if (h == nullptr || ZelSharedPtrGet(&h->sp) == nullptr) return nullptr;
    return static_cast<const S0Impl *>(ZelSharedPtrGet(&static_cast<const Impl *>(ZelSharedPtrGet(&h->sp))->content.sp));
}

// Entries of one of the generated record lists.
template <class V>
std::size_t Size(const V &v)
{
    return static_cast<std::size_t>(v.end - v.begin);
}

// The text of an operating-mode level in the encoders' log lines; "??" for a value above High.
inline const char *LevelText(ZelUint level)
{
    static constexpr const char *kTexts[3] = {"Low", "Med", "High"};
    return level < 3 ? kTexts[level] : "??";
}

// Replaces a threshold table's entries with the values; false (the table as it was) when it
// cannot grow to hold them.
template <std::size_t N>
bool FillTable(ZelVector_ZelUint *v, const ZelUint (&values)[N])
{
    if (!ZelVector_ZelUintReserve(v, N)) return false;
    ZelVector_ZelUintClear(v);
    for (ZelUint x : values) ZelVector_ZelUintPushBack(v, &x); // within the reserved room
    return true;
}

// Stores a pair of members through their copy-on-write setters, both or neither: a record
// holding one new value of a pair (a width without its height) configures what nobody asked
// for. The first store may have to copy a shared record and be refused; once it succeeded the
// record is the handle's own, and a refused second store only puts the first value back.
template <class H, class V>
bool StorePair(H *h, V *(*setFirst)(H *, V), V *(*setSecond)(H *, V), V first, V second, V firstBefore)
{
    if (setFirst(h, first) == nullptr) return false;
    if (setSecond(h, second) == nullptr) {
        setFirst(h, firstBefore);
        return false;
    }
    return true;
}

} // namespace zel::config

#define ZEL_WRITE(T, h) zel::config::Writable<T##S0Impl, T##Impl, T>((h), T##Detach_, T##ImplDetach_)
#define ZEL_READ(T, h) zel::config::Readable<T##S0Impl, T##Impl, T>(h)

#endif
