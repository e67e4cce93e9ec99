// Internal to the media frame and the frames built on it (a ZelMediaFrame `base` as their first
// member): the lock on a frame's property set, and the handle operations such a frame shares
// with its base.
#ifndef ZEL_MEDIA_COMMON_MEDIA_FRAME_INTERNAL_H
#define ZEL_MEDIA_COMMON_MEDIA_FRAME_INTERNAL_H

#include "Media/Common/ZelMediaFrame.h"
#include "Os/ZelMutex.h"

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
