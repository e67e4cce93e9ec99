#include "ConferenceServer/ContactMgr/ZelCsContactMgrTransactionTable.h"

namespace {

ZelBool Expired(ZelTimer *, void *data)
{
    auto *transaction = static_cast<ZelCsContactMgrTransaction *>(data);
    transaction->timedOut(transaction, transaction->contact);
    return true;
}

ZelCsContactMgrTransaction *At(ZelUnorderedIterator_ZelUint__ZelVoidPtr it)
{
    return static_cast<ZelCsContactMgrTransaction *>(ZelUnordered_ZelUint__ZelVoidPtrIteratorContentOf(&it)->second);
}

} // namespace

extern "C" {

ZelCsContactMgrTransaction *ZelCsContactMgrTransactionCreate(ZelUint32 requestNum, ZelInt32 requestType,
                                                             void *requestData, ZelTime timeout,
                                                             ZelCsContactMgrTransactionTimedOutFn timedOut,
                                                             ZelTimerManager *timerMgr, ZelCsContactMgrContact *contact,
                                                             ZelAllocator *allocator)
{
    if (timeout < 1 || timedOut == nullptr || timerMgr == nullptr || allocator == nullptr) return nullptr;
    auto *t = static_cast<ZelCsContactMgrTransaction *>(
        ZelAllocatorAllocate(allocator, sizeof(ZelCsContactMgrTransaction)));
    if (t == nullptr) return nullptr;
    t->requestNum = requestNum;
    t->requestType = requestType;
    t->requestData = requestData;
    t->contact = contact;
    t->completed = false;
    t->tableNode.node = nullptr;
    t->allocator = allocator;
    t->timedOut = timedOut;
    ZelTimerConstruct(&t->timer, Expired, t, timerMgr);
    if (!ZelTimerStart(&t->timer, timeout)) {
        ZelTimerDestruct(&t->timer);
        ZelAllocatorDeallocate(allocator, t, sizeof(ZelCsContactMgrTransaction));
        return nullptr;
    }
    return t;
}

void ZelCsContactMgrTransactionDestroy(ZelCsContactMgrTransaction *transaction)
{
    if (transaction == nullptr) return;
    ZelTimerDestruct(&transaction->timer);
    ZelAllocatorDeallocate(transaction->allocator, transaction, sizeof(ZelCsContactMgrTransaction));
}

ZelCsContactMgrTransactionTable *ZelCsContactMgrTransactionTableConstruct(ZelCsContactMgrTransactionTable *table,
                                                                          ZelAllocator *allocator)
{
    if (table == nullptr || allocator == nullptr) return nullptr;
    // The request numbers the owner chooses are spread well enough as they are.
    return ZelUnordered_ZelUint__ZelVoidPtrConstruct(table, ZelUnorderedHashOwnValue, 10, allocator, allocator);
}

void ZelCsContactMgrTransactionTableDestruct(ZelCsContactMgrTransactionTable *table)
{
    if (table != nullptr) ZelUnordered_ZelUint__ZelVoidPtrDestruct(table);
}

ZelBool ZelCsContactMgrTransactionTableAdd(ZelCsContactMgrTransactionTable *table, ZelCsContactMgrTransaction *transaction)
{
    if (table == nullptr || transaction == nullptr || transaction->tableNode.node != nullptr) return false;
    const ZelPair_ZelUint__ZelVoidPtr pair = {transaction->requestNum, transaction};
    const ZelUnorderedInsertResult_ZelUint__ZelVoidPtr r = ZelUnordered_ZelUint__ZelVoidPtrInsert(table, &pair);
    if (!r.inserted) return false;
    transaction->tableNode = r.iterator;
    return true;
}

ZelBool ZelCsContactMgrTransactionTableRemove(ZelCsContactMgrTransactionTable *table,
                                              ZelCsContactMgrTransaction *transaction)
{
    if (table == nullptr || transaction == nullptr || transaction->tableNode.node == nullptr) return false;
    // Only this table's node for the request number counts: a node of another table is refused.
    const ZelUnorderedIterator_ZelUint__ZelVoidPtr it = ZelUnordered_ZelUint__ZelVoidPtrFind(table, &transaction->requestNum);
    if (it.node != transaction->tableNode.node) return false;
    ZelUnordered_ZelUint__ZelVoidPtrErase(table, it);
    transaction->tableNode.node = nullptr;
    return true;
}

ZelCsContactMgrTransaction *ZelCsContactMgrTransactionTableFind(const ZelCsContactMgrTransactionTable *table,
                                                                ZelUint32 requestNum)
{
    if (table == nullptr) return nullptr;
    const ZelUnorderedIterator_ZelUint__ZelVoidPtr it = ZelUnordered_ZelUint__ZelVoidPtrFind(table, &requestNum);
    const ZelUnorderedIterator_ZelUint__ZelVoidPtr end = ZelUnordered_ZelUint__ZelVoidPtrEnd(table);
    return ZelUnordered_ZelUint__ZelVoidPtrIteratorEqual(&it, &end) ? nullptr : At(it);
}

ZelCsContactMgrTransaction *ZelCsContactMgrTransactionTableGetFirst(const ZelCsContactMgrTransactionTable *table)
{
    if (table == nullptr) return nullptr;
    const ZelUnorderedIterator_ZelUint__ZelVoidPtr it = ZelUnordered_ZelUint__ZelVoidPtrBegin(table);
    const ZelUnorderedIterator_ZelUint__ZelVoidPtr end = ZelUnordered_ZelUint__ZelVoidPtrEnd(table);
    return ZelUnordered_ZelUint__ZelVoidPtrIteratorEqual(&it, &end) ? nullptr : At(it);
}

} // extern "C"
