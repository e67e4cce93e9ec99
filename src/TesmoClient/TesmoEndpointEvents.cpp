// The endpoint's list of its users and what it learns of the rooms they register.
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoEndpoint";

TesmoEndpointImpl *Impl(const TesmoEndpoint *endpoint) { return static_cast<TesmoEndpointImpl *>(ZelSharedPtrGet(endpoint)); }

class Locked {
public:
    explicit Locked(ZelMutex *m) : m_(m) { ZelMutexLock(m_); }
    ~Locked() { ZelMutexUnlock(m_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    ZelMutex *m_;
};

} // namespace

void TesmoEndpointOnUserAdded(const TesmoEndpoint *endpoint, const TesmoUserHandle *user)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointOnUserAdded");
    Locked lock(&e->mutex);
    // A refused node leaves the user unlisted; it works all the same.
    ZelList_TesmoUserHandlePushBack(&e->users, user);
}

void TesmoEndpointOnUserRemoved(const TesmoEndpoint *endpoint, const TesmoUserImpl *)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointOnUserRemoved");
    Locked lock(&e->mutex);
    // Every user whose last handle went, the one being torn down among them.
    for (auto it = ZelList_TesmoUserHandleBegin(&e->users), end = ZelList_TesmoUserHandleEnd(&e->users); it.node != end.node;) {
        const auto *node = reinterpret_cast<const ZelListNode_TesmoUserHandle *>(it.node);
        if (ZelWeakPtr_TesmoUserImplExpired(&node->element)) it = ZelList_TesmoUserHandleErase(&e->users, it);
        else it.node = it.node->next;
    }
}

void TesmoEndpointOnRoomAdded(const TesmoEndpoint *endpoint, const ZelSharedPtr *room)
{
    (void)endpoint;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoEndpointOnRoomAdded");
    // The room is handed the endpoint's selected devices once device selection exists; a room
    // that is already gone is given nothing.
    (void)room;
}

void TesmoEndpointOnRoomRemoved(const TesmoEndpoint *) {}

void TesmoEndpointGetUsers_(const TesmoEndpoint *endpoint, ZelVector_TesmoObjectHandle *users)
{
    TesmoEndpointImpl *e = Impl(endpoint);
    Locked lock(&e->mutex);
    for (auto it = ZelList_TesmoUserHandleBegin(&e->users), end = ZelList_TesmoUserHandleEnd(&e->users); it.node != end.node;
         it.node = it.node->next) {
        const auto *node = reinterpret_cast<const ZelListNode_TesmoUserHandle *>(it.node);
        ZelSharedPtr strong;
        if (ZelWeakPtr_TesmoUserImplLock(&node->element, &strong) == nullptr) continue;
        ZelVector_TesmoObjectHandlePushBack(users, &strong);
        ZelSharedPtrDestruct(&strong);
    }
}
