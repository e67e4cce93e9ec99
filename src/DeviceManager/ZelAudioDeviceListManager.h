// The shared body of the audio capturer manager and the audio playback manager: handles started
// and stopped, the device list filled from the platform's descriptions, the default device, and
// the events. Internal (C++ only); each manager supplies its traits: the object and handle
// types, how an object is built from a description and destroyed, the platform side and the log
// texts.
#ifndef ZEL_DEVICE_MANAGER_AUDIO_DEVICE_LIST_MANAGER_H
#define ZEL_DEVICE_MANAGER_AUDIO_DEVICE_LIST_MANAGER_H

#include <cstring>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelBasicTypesContainer.h"

namespace zel::audiodevices {

// A description the platform reports: name, manufacturer, id (texts only; the type word is 0).
struct Description {
    const char *name;
    const char *manufacturer;
    const char *id;
};

// T supplies static functions, and its List and Default give references into Internal, since the
// code assigns through them. Two mutexes are used: startStopMutex covers a whole Start or Stop,
// platform calls included, while mutex guards the list, the default and the handles. Where both
// are held, startStopMutex is taken first; keep that order.
template <typename T>
struct Manager {
    using Handle = typename T::Handle;
    using Internal = typename T::Internal;
    using Object = typename T::Object;

    static ZelSizeT Size(const ZelVector_ZelVoidPtr &v) { return ZelSizeT(v.end - v.begin); }
    static Object *At(const ZelVector_ZelVoidPtr &v, ZelSizeT i) { return static_cast<Object *>(v.begin[i]); }

    // The iterator moves on after f returns, so f must leave the current handle in the list.
    template <typename F>
    static void ForEachHandle(Internal *in, F f)
    {
        for (ZelListIterator_ZelVoidPtr it = ZelList_ZelVoidPtrBegin(&in->handles);
             !ZelList_ZelVoidPtrIteratorEqual(it, ZelList_ZelVoidPtrEnd(&in->handles)); it = ZelList_ZelVoidPtrIteratorNext(it))
            f(static_cast<Handle *>(*ZelList_ZelVoidPtrIteratorContentOf(it)));
    }

    // Event codes: 0 is a device added, 1 a device removed, 2 a new default, where o may be null
    // for none. Callers hold the mutex, so the callbacks run under it; being recursive, it lets a
    // callback enter the manager again on the same thread.
    static void Send(Internal *in, ZelInt event, Object *o)
    {
        ForEachHandle(in, [&](Handle *h) {
            if (h->callback != nullptr) h->callback(h, event, o, h->data);
        });
    }

    static void Destroy(Internal *in, Object *o)
    {
        T::Destruct(o);
        ZelAllocatorDeallocate(in->allocator, o, sizeof(Object));
    }

    static void UpdateVirtualDevice(Internal *in)
    {
        if (!T::PlatformHasDefault(in) || Size(T::List(in)) == 0) return;
        Object *d = T::PlatformGetDefault(in);
        // With no default named by the platform, the previous one stays in place and no event goes
        // out.
        if (d == nullptr) {
            ZEL_LOG_WARNING(*T::category, T::kLogFile, "%s", T::kNoDefault);
            return;
        }
        // AddDevices comes here on every successful enumeration; without this test each pass would
        // announce an unchanged default again.
        if (d == T::Default(in)) return;
        T::Default(in) = d;
        T::PlatformDefaultChanged(in);
        ZEL_LOG_INFO(*T::category, T::kLogFile, T::kChangingDefault, T::Name(d), T::Id(d));
        Send(in, 2, d);
    }

    // Devices are matched by id, not by name. Example: list A, B, C with default A and keep
    // holding C. A goes and B becomes default, then B goes and C becomes default, so the handles
    // get event 2 twice before C is left alone.
    static void RemoveDevices(Internal *in, const std::vector<Description> &keep)
    {
        ZelVector_ZelVoidPtr &list = T::List(in);
        for (ZelSizeT i = 0; i < Size(list);) {
            Object *o = At(list, i);
            bool kept = false;
            for (const Description &d : keep) kept = kept || std::strcmp(d.id, T::Id(o)) == 0;
            if (kept) {
                ++i;
                continue;
            }
            ZEL_LOG_INFO(*T::category, T::kLogFile, T::kRemoved, T::Name(o), T::Id(o));
            // After the erase the next device sits at index i, so i is not advanced.
            ZelVector_ZelVoidPtrErase(&list, list.begin + i);
            if (o == T::Default(in)) {
                ZEL_LOG_WARNING(*T::category, T::kLogFile, T::kRemovedDefault, T::Name(o), T::Id(o));
                T::Default(in) = Size(list) > 0 ? At(list, 0) : nullptr;
                Send(in, 2, T::Default(in));
            }
            // The handles hear of the removal while the object is still alive; once the callbacks
            // have returned it is destroyed, so a handle must not keep the pointer.
            Send(in, 1, o);
            T::BeforeDestroy(o);
            Destroy(in, o);
        }
    }

    // Brings the list in line with the platform, both ways. It returns true even where a single
    // device could not be added: that one is logged and left out, and the rest go on.
    static ZelBool AddDevices(Internal *in)
    {
        zel::MutexLock lock(&in->mutex);
        // A failed enumeration leaves the list as it is, whereas a successful one that finds
        // nothing removes every device.
        std::vector<Description> found;
        // Strings stay valid while the platform's list lives; it is static on Android.
        if (!T::PlatformEnumerate(in, found)) return true;
        ZelVector_ZelVoidPtr &list = T::List(in);
        for (const Description &d : found) {
            bool exists = false;
            for (ZelSizeT i = 0; i < Size(list); ++i) exists = exists || std::strcmp(T::Id(At(list, i)), d.id) == 0;
            if (exists) continue;
            auto *o = static_cast<Object *>(ZelAllocatorAllocate(in->allocator, sizeof(Object)));
            bool built = o != nullptr && T::Construct(o, d, in->allocator);
            void *entry = o;
            if (built && ZelVector_ZelVoidPtrPushBack(&list, &entry)) {
                Send(in, 0, o);
                ZEL_LOG_INFO(*T::category, T::kLogFile, T::kAdded, d.name, d.id);
                continue;
            }
            // Destruct runs only for an object that was built (here the push was refused); the
            // memory goes back whenever it was allocated, built or not.
            if (built) T::Destruct(o);
            if (o != nullptr) ZelAllocatorDeallocate(in->allocator, o, sizeof(Object));
            ZEL_LOG_WARNING(*T::category, T::kLogFile, T::kUnableToAdd, d.name, d.id);
        }
        // The new default is taken up before the removals. If the old default is among the leaving
        // devices, it is then an ordinary removal and the list's first entry is not made default
        // in between.
        UpdateVirtualDevice(in);
        RemoveDevices(in, found);
        return true;
    }

    // The platform's stop: every device goes, the default first (told to the handles as a
    // change to none), so that the removals after it are not read as the default lost before
    // the platform named another one, and none of the leaving devices is made default on the way.
    static ZelBool RemoveAllDevices(Internal *in)
    {
        zel::MutexLock lock(&in->mutex);
        if (T::Default(in) != nullptr) {
            T::Default(in) = nullptr;
            Send(in, 2, nullptr);
        }
        RemoveDevices(in, {});
        return true;
    }

    // The first handle brings the platform up. Its devices are listed before h joins the handles,
    // so the events of AddDevices do not reach it; the replay further down tells it instead, as it
    // does for later handles.
    static ZelBool Start(Internal *in, Handle *h, typename T::Callback callback, void *data)
    {
        h->callback = callback;
        h->data = data;
        zel::MutexLock startStop(&in->startStopMutex);
        const bool first = in->startedCount == 0;
        if (first) {
            if (T::PlatformConstruct(in) == nullptr) {
                ZEL_LOG_WARNING(*T::category, T::kLogFile, "%s", T::kNoPlatform);
                return false;
            }
            if (!AddDevices(in) || !T::PlatformStart(in)) {
                // startedCount is still 0 here, so after this cleanup another Start begins from
                // the platform's construction again.
                DropAll(in);
                T::PlatformDestruct(in);
                return false;
            }
        }
        zel::MutexLock lock(&in->mutex);
        void *entry = h;
        if (!ZelList_ZelVoidPtrPushBack(&in->handles, &entry)) {
            if (first) {
                // DropAll locks the mutex already held here, which works because it is recursive.
                DropAll(in);
                T::PlatformDestruct(in);
            }
            return false;
        }
        h->internal = in;
        ++in->startedCount;
        // The replay runs under the mutex, so no device can come or go between it and the events
        // that follow. Event 2 is sent even with no default, with a null object.
        if (callback != nullptr) {
            ZelVector_ZelVoidPtr &list = T::List(in);
            for (ZelSizeT i = 0; i < Size(list); ++i) callback(h, 0, At(list, i), data);
            callback(h, 2, T::Default(in), data);
        }
        ZEL_LOG_DEBUG(*T::category, T::kLogFile, T::kStarted, static_cast<unsigned long>(ZelList_ZelVoidPtrSize(&in->handles)));
        return true;
    }

    // Destroys whatever is still listed, with no event.
    static void DropAll(Internal *in)
    {
        zel::MutexLock lock(&in->mutex);
        ZelVector_ZelVoidPtr &list = T::List(in);
        while (Size(list) > 0) {
            Object *o = At(list, Size(list) - 1);
            ZelVector_ZelVoidPtrPopBack(&list);
            T::BeforeDestroy(o);
            Destroy(in, o);
        }
        T::Default(in) = nullptr;
    }

    // A handle that is not started has a null internal, so a repeated Stop does nothing. The
    // leaving handle is told that each device is removed, last one first, though the devices stay
    // listed for other handles.
    static void Stop(Handle *h)
    {
        Internal *in = h->internal;
        if (in == nullptr) return;
        zel::MutexLock startStop(&in->startStopMutex);
        {
            zel::MutexLock lock(&in->mutex);
            h->internal = nullptr;
            if (h->callback != nullptr) {
                ZelVector_ZelVoidPtr &list = T::List(in);
                for (ZelSizeT i = Size(list); i > 0; --i) h->callback(h, 1, At(list, i - 1), h->data);
            }
            unsigned long position = 1;
            for (ZelListIterator_ZelVoidPtr it = ZelList_ZelVoidPtrBegin(&in->handles);
                 !ZelList_ZelVoidPtrIteratorEqual(it, ZelList_ZelVoidPtrEnd(&in->handles));
                 it = ZelList_ZelVoidPtrIteratorNext(it), ++position) {
                if (*ZelList_ZelVoidPtrIteratorContentOf(it) == h) {
                    ZelList_ZelVoidPtrErase(&in->handles, it);
                    --in->startedCount;
                    ZEL_LOG_DEBUG(*T::category, T::kLogFile, T::kStopped, position);
                    break;
                }
            }
        }
        // With two handles started, the first Stop brings the count to 1 and the platform runs on;
        // the second brings it to 0 and takes everything down. The device mutex is released by
        // now, while startStopMutex still keeps a new Start out.
        if (in->startedCount == 0) {
            T::PlatformStop(in);
            DropAll(in);
            T::PlatformDestruct(in);
        }
    }

    static bool Construct(Internal *in)
    {
        in->allocator = ZelMallocAllocatorGetDefault();
        in->startedCount = 0;
        T::Default(in) = nullptr;
        if (ZelMutexConstruct(&in->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
            ZEL_LOG_WARNING(*T::category, T::kLogFile, "%s", T::kNoMutex);
            return false;
        }
        if (ZelMutexConstruct(&in->startStopMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
            ZEL_LOG_WARNING(*T::category, T::kLogFile, "%s", T::kNoStartStopMutex);
            ZelMutexDestruct(&in->mutex);
            return false;
        }
        ZelList_ZelVoidPtrConstruct(&in->handles, in->allocator);
        ZelVector_ZelVoidPtrConstruct(&T::List(in), in->allocator);
        return true;
    }

    // The vector holds plain pointers, so devices still listed would not be destroyed here; the
    // last Stop has to have emptied it.
    static void Destruct(Internal *in)
    {
        ZelVector_ZelVoidPtrDestruct(&T::List(in));
        ZelList_ZelVoidPtrDestruct(&in->handles);
        ZelMutexDestruct(&in->startStopMutex);
        ZelMutexDestruct(&in->mutex);
    }
};

} // namespace zel::audiodevices

#endif
