// Internal to the device manager: the helpers its files share (atomic access to plain fields,
// the capturers' texts, the check for a pending Java exception).
#ifndef ZEL_DEVICEMANAGER_DEVICE_MANAGER_INTERNAL_H
#define ZEL_DEVICEMANAGER_DEVICE_MANAGER_INTERNAL_H

#include <atomic>

#include "DeviceManager/ZelAudioCapturer.h"
#include "DeviceManager/ZelVideoCapturer.h"
#include "Os/ZelAndroid.h"

namespace zel::devicemanager {

template <typename T>
std::atomic_ref<T> Atomic(T &v)
{
    return std::atomic_ref<T>(v);
}

inline const char *Name(const ZelAudioCapturer *c) { return ZelStringCStr(&c->name); }
inline const char *Id(const ZelAudioCapturer *c) { return ZelStringCStr(&c->id); }
inline const char *Id(const ZelVideoCapturer *c) { return ZelStringCStr(&c->id); }

// Whether a Java exception is pending; it is cleared.
inline bool Threw(JNIEnv *env)
{
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

} // namespace zel::devicemanager

#endif
