// Internal to the media frame and the frames built on it (a ZelMediaFrame `base` as their first
// member): the lock on a frame's property set, the lookup and in-place update of its values, and
// the handle operations such a frame shares with its base.
#ifndef ZEL_MEDIA_COMMON_MEDIA_FRAME_INTERNAL_H
#define ZEL_MEDIA_COMMON_MEDIA_FRAME_INTERNAL_H

#include <string_view>

#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelMutex.h"
#include "Os/ZelProperties.h"

namespace zel::mediaframe {

// Holds a property set's own recursive mutex, so that a read and its copy, or a multi-value
// update, are one step.
class PropertySetLock {
public:
    explicit PropertySetLock(ZelProperties *set) : set_(set) { ZelMutexLock(&set_->mutex); }
    ~PropertySetLock() { ZelMutexUnlock(&set_->mutex); }
    PropertySetLock(const PropertySetLock &) = delete;
    PropertySetLock &operator=(const PropertySetLock &) = delete;

private:
    ZelProperties *set_;
};

// The value stored under a top-level name, found in the set's tree (ordered as ZelStringCompare
// orders) without building a string: frames are read and stamped on every step of the media
// path, where a read must not fail for want of memory. The caller holds the set's lock.
const ZelPropertyValue *FindProperty(const ZelProperties *set, std::string_view name);

// Overwrites a present value of the same type where it stands, under the set's lock: replacing
// through the set would copy the name each time. A set with listeners goes the announced way,
// and so does a name not there yet, of another type or not writable: false, nothing changed.
template <class T>
bool SetInPlace(ZelProperties *set, std::string_view name, T value, T *(*slot)(ZelPropertyValue *))
{
    PropertySetLock lock(set);
    if (set->listeners.begin != set->listeners.end) return false;
    auto *v = const_cast<ZelPropertyValue *>(FindProperty(set, name));
    T *at = v != nullptr && v->writable ? slot(v) : nullptr;
    if (at == nullptr) return false;
    *at = value;
    return true;
}

// A frame built on a media frame shares its base's handle: copying or assigning one is doing so
// to its base.
template <class Frame>
Frame *ConstructCopyOfBase(Frame *frame, const Frame *other)
{
    return ZelMediaFrameConstructCopy(&frame->base, &other->base) != nullptr ? frame : nullptr;
}

template <class Frame>
Frame *AssignBase(Frame *frame, const Frame *other)
{
    return ZelMediaFrameAssign(&frame->base, &other->base) != nullptr ? frame : nullptr;
}

} // namespace zel::mediaframe

#endif
