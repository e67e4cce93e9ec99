// The contact manager: the module, the table of contacts by id (one reference each), and the
// routing of the connection manager's events to the contact that owns the connection. Its mutex
// guards only the table and `stopped`, and is never held while a contact is deleted or any
// callback runs.
#include "ConferenceServer/ContactMgr/ZelCsContactMgr.h"

#include <cstring>

#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelOs.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelUtils.h"

namespace {

constexpr const char *kFile = "ConferenceServer/ContactMgr/ZelCsContactMgr";

// Shared by the initialize and uninitialize calls below, so both must pass this same counter.
ZelInt gInitCount = 0;
ZelInt gLogCategory = 0;

// Pairs each module's initializer with its own uninitializer; a new dependency needs both halves
// in one row.
constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},         {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize}, {ZelCsUtilsInitialize, ZelCsUtilsUninitialize},
    {ZelCsConnMgrInitialize, ZelCsConnMgrUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

#define CM_LOG(level, ...) ZEL_LOG(level, gLogCategory, kFile, __VA_ARGS__)
#define CM_INFO(...) CM_LOG(ZEL_LOGLEVEL_INFO, __VA_ARGS__)
#define CM_ERROR(...) CM_LOG(ZEL_LOGLEVEL_ERROR, __VA_ARGS__)

void *P(const void *p) { return const_cast<void *>(p); }

// Steps back from the embedded member to the object that holds it: if connMgr sat at offset 64,
// the manager would start 64 bytes before the given address. This holds only for a ZelCsConnMgr
// that is the connMgr field of a ZelCsContactMgr; a pointer to a standalone one would give a
// meaningless address.
ZelCsContactMgr *ManagerOfConnMgr(ZelCsConnMgr *connMgr)
{
    return reinterpret_cast<ZelCsContactMgr *>(reinterpret_cast<char *>(connMgr) - offsetof(ZelCsContactMgr, connMgr));
}

// Mutex held: erases the contact's node; true when it was in the table.
bool Erase(ZelCsContactMgr *m, ZelCsContactMgrContact *c)
{
    // A null node marks a contact that is not in the table. The caller that gets true takes over
    // the table's reference and must destroy it after unlocking.
    if (c->tableNode.node == nullptr) return false;
    ZelUnordered_ZelString__ZelVoidPtrErase(&m->contacts, c->tableNode);
    // Clearing the node makes a second Erase return false, so two racing deleters can't both drop
    // the table's single reference.
    c->tableNode.node = nullptr;
    return true;
}

} // namespace

extern "C" {

ZelBool ZelCsContactMgrInitialize(void)
{
    if (!ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount)) return false;
    // The category is registered only when the count stands at 1 after a successful
    // initialization; at a higher count the existing category is kept.
    if (gInitCount == 1) gLogCategory = ZelLogRegisterCategory("ZelCsContactMgr", "Conference Server Contact Manager");
    return true;
}

void ZelCsContactMgrUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

ZelInt ZelCsContactMgrGetLogCategory(void) { return gLogCategory; }

// Returns m, or null for a bad argument or a failed step, after undoing the earlier steps in
// reverse. The manager is not started here. The contact callbacks are copied, so the caller's
// struct may go away, but timerMgr and owner are kept as pointers and must stay valid as long as
// the manager uses them.
ZelCsContactMgr *ZelCsContactMgrConstruct(ZelCsContactMgr *m, ZelTimerManager *timerMgr, ZelUint numSocketEngines,
                                          ZelInt32 socketEnginePriority, const ZelCsConnMgrProxyInfo *proxyInfo,
                                          ZelInt32 precedence, ZelBool enableTls,
                                          const ZelCsContactMgrContactCallbacks *contactCallbacks,
                                          ZelCsContactMgrMsgReceivedFn msgReceived, void *owner)
{
    if (m == nullptr || timerMgr == nullptr || numSocketEngines == 0 || contactCallbacks == nullptr ||
        contactCallbacks->msgReceived == nullptr || contactCallbacks->requestTimeout == nullptr || msgReceived == nullptr)
        return nullptr;
    if (ZelMutexConstruct(&m->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        CM_ERROR("ContactMgrConstruct failed, could not create mutex.");
        return nullptr;
    }
    ZelAllocator *a = ZelAllocatorGetDefault();
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&m->contacts, ZelStringHash, 10, a, a) == nullptr) {
        CM_ERROR("ContactMgrConstruct failed, could not create contact table.");
        ZelMutexDestruct(&m->mutex);
        return nullptr;
    }
    // Static storage keeps this table valid after the constructor returns. The user pointer these
    // callbacks receive is the contact, or null for a connection that has none.
    static const ZelCsConnMgrConnCallbacks kConnCallbacks = {ZelCsContactMgrConnEstablished, ZelCsContactMgrConnClosed,
                                                             ZelCsContactMgrMsgReceived};
    if (ZelCsConnMgrConstruct(&m->connMgr, timerMgr, numSocketEngines, socketEnginePriority, proxyInfo, precedence, enableTls,
                              true, ZEL_CSCONTACTMGR_CONN_ABORT_TIME, &kConnCallbacks, ZelCsContactMgrNewConn, m) == nullptr) {
        CM_ERROR("ContactMgrConstruct failed, ConnMgrConstruct failed.");
        ZelUnordered_ZelString__ZelVoidPtrDestruct(&m->contacts);
        ZelMutexDestruct(&m->mutex);
        return nullptr;
    }
    m->timerMgr = timerMgr;
    m->owner = owner;
    m->stopped = false;
    m->msgReceived = msgReceived;
    m->contactCallbacks = *contactCallbacks;
    CM_INFO("ContactMgrConstruct (numSocketEngines=%lu, enableTls=%d, proxyInfo=%s, precedence=%d).",
            static_cast<unsigned long>(numSocketEngines), enableTls ? 1 : 0, proxyInfo != nullptr ? "Yes" : "No",
            static_cast<int>(precedence));
    return m;
}

// Stop comes first because draining the contacts still needs the mutex, the table and the
// connection manager; these are then torn down in the reverse order of construction.
void ZelCsContactMgrDestruct(ZelCsContactMgr *m)
{
    if (m == nullptr) return;
    CM_INFO("ContactMgr Destruct.");
    ZelCsContactMgrStop(m);
    ZelCsConnMgrDestruct(&m->connMgr);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&m->contacts);
    ZelMutexDestruct(&m->mutex);
}

void ZelCsContactMgrStart(ZelCsContactMgr *m)
{
    if (m == nullptr) return;
    CM_INFO("ContactMgr start.");
    ZelCsConnMgrStart(&m->connMgr);
}

// Deletes every listed contact, then stops the connection manager. The flag is set before the
// mutex is first released, so a second or concurrent call returns at once, possibly while the
// first is still draining.
void ZelCsContactMgrStop(ZelCsContactMgr *m)
{
    if (m == nullptr) return;
    CM_INFO("ContactMgr stop.");
    ZelMutexLock(&m->mutex);
    if (m->stopped) {
        ZelMutexUnlock(&m->mutex);
        return;
    }
    m->stopped = true;
    while (ZelUnordered_ZelString__ZelVoidPtrSize(&m->contacts) != 0) {
        // Each pass starts again from the beginning, because the table can change while the mutex
        // is released and an iterator kept from the last pass might be stale.
        auto it = ZelUnordered_ZelString__ZelVoidPtrBegin(&m->contacts);
        auto *c = static_cast<ZelCsContactMgrContact *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
        // Keeps the contact alive once the mutex is released. With one reference held by its
        // creator and one by the table, this makes three; deletion drops the table's, the end of
        // the pass drops this one, and the creator's remains.
        ZelCsContactMgrContactAddRef(c);
        ZelMutexUnlock(&m->mutex);
        if (!ZelCsContactMgrDeleteContact(m, c)) {
            // Deleted already by its holder but still in the table: the table lets it go here.
            ZelMutexLock(&m->mutex);
            // Without this erase the loop would find the same contact again and never end. If
            // another thread is between deleting the contact and erasing it, whichever erases
            // first drops the table's reference.
            const bool listed = Erase(m, c);
            ZelMutexUnlock(&m->mutex);
            if (listed) ZelCsContactMgrContactDestroy(c);
        }
        ZelCsContactMgrContactDestroy(c);
        ZelMutexLock(&m->mutex);
    }
    ZelMutexUnlock(&m->mutex);
    ZelCsConnMgrStop(&m->connMgr);
}

// The returned contact carries a reference that the caller must release with
// ZelCsContactMgrContactDestroy; the table's reference is separate. Returns null when creation or
// insertion fails.
ZelCsContactMgrContact *ZelCsContactMgrNewContact(ZelCsContactMgr *m, const ZelString *id, ZelBool isSecure, void *userData)
{
    if (m == nullptr || id == nullptr) return nullptr;
    ZelCsContactMgrContact *c =
        ZelCsContactMgrContactCreate(id, isSecure, m->timerMgr, &m->contactCallbacks, m, userData, ZelAllocatorGetDefault());
    if (c == nullptr) {
        CM_ERROR("ContactMgrNewContact failed, ContactCreate failed.");
        return nullptr;
    }
    // Taken for the table before the contact becomes visible there, since another thread could
    // find and delete it as soon as the mutex is released.
    ZelCsContactMgrContactAddRef(c);
    ZelMutexLock(&m->mutex);
    ZelPair_ZelString__ZelVoidPtr pair = {c->id, c};
    const ZelUnorderedInsertResult_ZelString__ZelVoidPtr r = ZelUnordered_ZelString__ZelVoidPtrInsert(&m->contacts, &pair);
    // An id already in the table ends here, and the earlier contact stays listed. The new one is
    // deleted, then destroyed twice: once for the reference meant for the table and once for the
    // one from its creation.
    if (!r.inserted) {
        CM_ERROR("ContactMgrNewContact failed, ContactTableAdd failed.");
        ZelMutexUnlock(&m->mutex);
        ZelCsContactMgrContactDelete(c);
        ZelCsContactMgrContactDestroy(c);
        ZelCsContactMgrContactDestroy(c);
        return nullptr;
    }
    // Must be stored under the same lock as the insertion, because Erase relies on it to tell
    // whether the contact is listed.
    c->tableNode = r.iterator;
    ZelMutexUnlock(&m->mutex);
    CM_INFO("ContactMgrNewContact %p (id=%s, isSecure=%d).", P(c), ZelStringCStr(id), isSecure ? 1 : 0);
    return c;
}

ZelCsContactMgrContact *ZelCsContactMgrGetContactById(ZelCsContactMgr *m, const ZelString *id)
{
    if (m == nullptr || id == nullptr) return nullptr;
    CM_INFO("ContactMgr %p GetContactById %s.", P(m), ZelStringCStr(id));
    ZelMutexLock(&m->mutex);
    auto it = ZelUnordered_ZelString__ZelVoidPtrFind(&m->contacts, id);
    auto end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->contacts);
    ZelCsContactMgrContact *c = nullptr;
    if (!ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end)) {
        c = static_cast<ZelCsContactMgrContact *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
        // Added before unlocking, so a concurrent delete can't free the contact between the lookup
        // and the return. The caller must release it.
        ZelCsContactMgrContactAddRef(c);
    }
    ZelMutexUnlock(&m->mutex);
    return c;
}

// Drops only the table's reference, so the caller must hold its own: the contact is still read
// after it has been deleted. Returns true for the call that actually deletes the contact and false
// for later ones.
ZelBool ZelCsContactMgrDeleteContact(ZelCsContactMgr *m, ZelCsContactMgrContact *c)
{
    if (m == nullptr || c == nullptr) return false;
    CM_INFO("ContactMgr %p DeleteContact %p.", P(m), P(c));
    // Runs before the mutex is taken, as deleting a contact may lead to callbacks.
    if (!ZelCsContactMgrContactDelete(c)) {
        CM_INFO("ContactMgr %p DeleteContact %p - already deleted.", P(m), P(c));
        return false;
    }
    ZelMutexLock(&m->mutex);
    const bool listed = Erase(m, c);
    ZelMutexUnlock(&m->mutex);
    if (listed) ZelCsContactMgrContactDestroy(c);
    return true;
}

ZelBool ZelCsContactMgrConnectToContact(ZelCsContactMgr *m, ZelCsContactMgrContact *c, const ZelString *address,
                                        ZelTime reconnectDelay, ZelBool limitReconnects, ZelUint32 maxReconnects,
                                        ZelBool useSecurityInfo, const ZelString *caList, const ZelString *certificate,
                                        const ZelString *privateKey, const ZelString *privateKeyPassword, ZelBool tls12Only)
{
    if (m == nullptr || c == nullptr) return false;
    return ZelCsContactMgrContactConnectTo(c, &m->connMgr, address, ZEL_CSCONTACTMGR_CONN_ABORT_TIME, reconnectDelay,
                                           limitReconnects, maxReconnects, useSecurityInfo, caList, certificate, privateKey,
                                           privateKeyPassword, tls12Only);
}

void ZelCsContactMgrConnEstablished(ZelCsConnMgrConn *connection, void *contact)
{
    CM_INFO("Contact %p ConnEstablished %p.", contact, P(connection));
    if (contact != nullptr)
        ZelCsContactMgrContactConnConnected(static_cast<ZelCsContactMgrContact *>(contact), connection);
}

// A contact decides for itself what to do with its closed connection. One without a contact has no
// such handler, so it is deleted here.
void ZelCsContactMgrConnClosed(ZelCsConnMgrConn *connection, void *contact)
{
    CM_INFO("Contact %p ConnClosed %p.", contact, P(connection));
    if (contact != nullptr) {
        ZelCsContactMgrContactConnClosed(static_cast<ZelCsContactMgrContact *>(contact), connection);
    } else {
        ZelCsConnMgrDeleteConn(connection->owner, connection);
    }
}

// A contact's messages go to that contact; those on a connection without one go to the manager's
// own msgReceived, which Construct guarantees is not null.
void ZelCsContactMgrMsgReceived(ZelCsConnMgrConn *connection, void *contact, const ZelUint8 *msgBuf, ZelUint msgBufLen)
{
    CM_INFO("Contact %p MsgReceived %p (msgBufLen=%lu).", contact, P(connection), static_cast<unsigned long>(msgBufLen));
    if (contact != nullptr) {
        ZelCsContactMgrContactRecvMsg(static_cast<ZelCsContactMgrContact *>(contact), connection, msgBuf, msgBufLen);
        return;
    }
    ZelCsContactMgr *m = ManagerOfConnMgr(connection->owner);
    m->msgReceived(m, m->owner, connection, msgBuf, msgBufLen);
}

// Only logs: no reference is taken and no contact is attached to the connection here.
void ZelCsContactMgrNewConn(ZelCsConnMgr *, void *contactMgr, ZelCsConnMgrConn *connection)
{
    CM_INFO("ContactMgr %p NewConn %p detected.", contactMgr, P(connection));
}

} // extern "C"
