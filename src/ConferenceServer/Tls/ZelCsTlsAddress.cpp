// The TLS module, the TLS data on the transport's addresses and their setters.
#include <cstring>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "ConferenceServer/ZelCsUtils.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelBase64.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtils.h"

namespace {

constexpr const char *kFile = "ConferenceServer/Tls/ZelCsTlsAddress";
// Marks an address as belonging to this module. The plug-in name goes on after the slash with the
// base transport, as in "ZelCsTls/TCP", so only these nine leading characters are compared.
constexpr char kPlugInPrefix[] = "ZelCsTls/";

// Shared by ZelCsTlsInitialize and ZelCsTlsUninitialize, which must be called in pairs.
ZelInt gInitCount = 0;
// Stays -1 until ZelCsTlsInitialize has registered the category; TLS_ERROR logs under it.
ZelInt gLogCategory = -1;

#define TLS_ERROR(...) ZEL_LOG_ERROR(gLogCategory, kFile, __VA_ARGS__)

// Turns the pointer result of the string call into a bool, so that assignments can be chained with
// &&.
bool Assign(ZelString *to, const ZelString *from) { return ZelStringAssign(to, from) != nullptr; }
// Empties the string but leaves it constructed, so it can still be assigned or destructed later.
void Clear(ZelString *s) { ZelStringAssignCStrLen(s, "", 0); }

// Null for an address of another transport. Each setter tests for that before it touches a field.
ZelCsTlsAddressData *DataOf(const ZelTransportAddress *a) { return ZelCsTlsTransportAddressGetData(a); }

// Ends the life of a fully constructed record. The strings, key buffer and inner address lie
// inside it, so they go first and the block last. The block returns to the allocator noted in the
// record, under the same size it was allocated with.
void DestructData(ZelCsTlsAddressData *d)
{
    ZelStringDestruct(&d->hostName);
    ZelStringDestruct(&d->pskHint);
    ZelStringDestruct(&d->pskIdentity);
    ZelDataBufferDestruct(&d->preSharedKey);
    ZelStringDestruct(&d->cipherList);
    ZelStringDestruct(&d->authorityList);
    ZelStringDestruct(&d->authorityString);
    ZelStringDestruct(&d->privateKeyPassword);
    ZelStringDestruct(&d->privateKey);
    ZelStringDestruct(&d->certificate);
    ZelTransportAddressDestruct(&d->innerAddress);
    ZelAllocatorDeallocate(d->allocator, d, sizeof(ZelCsTlsAddressData));
}

// Takes new plug-in data off an address again (a failed construction or copy).
void DropData(ZelTransportAddress *a, ZelCsTlsAddressData *d)
{
    // The pointer and its presence bit are both cleared before the record is freed, so that
    // destructing the address later does not reach the freed record.
    ZelTransportAddressSetPlugInData(a, nullptr);
    a->presence &= static_cast<ZelUint16>(~ZEL_TRANSPORTADDRESS_HAS_PLUGINDATA);
    DestructData(d);
}

// Relies on the ZelTransport that a plug-in function receives lying at the very start of its
// ZelCsTlsTransport.
ZelCsTlsTransport *TlsOf(ZelTransport *t) { return reinterpret_cast<ZelCsTlsTransport *>(t); }

} // namespace

extern "C" {

// The category is registered only once the module count has been taken; a false return leaves the
// category as it was.
ZelBool ZelCsTlsInitialize(void)
{
    if (!ZelCsModuleInitialize(&gInitCount)) return false;
    gLogCategory = ZelLogRegisterCategory("ZelCsTls", "TLS Transport");
    return true;
}

void ZelCsTlsUninitialize(void) { ZelCsModuleUninitialize(&gInitCount); }

ZelInt ZelCsTlsGetLogCategory(void) { return gLogCategory; }

// Finds the TLS record by the transport's plug-in name, not by its type. A TLS transport
// constructed under another type name is therefore recognised too, while an address of the plain
// base transport yields null.
ZelCsTlsAddressData *ZelCsTlsTransportAddressGetData(const ZelTransportAddress *address)
{
    if (address == nullptr || address->transport == nullptr) return nullptr;
    const char *name = address->transport->plugIn->GetName(address->transport);
    // sizeof counts the terminator, hence the minus one; with it only a name equal to the bare
    // prefix would match.
    if (name == nullptr || std::strncmp(name, kPlugInPrefix, sizeof kPlugInPrefix - 1) != 0) return nullptr;
    // This returns a pointer to the slot that holds the data pointer. It is null when the address
    // carries no plug-in data, so it is tested before it is followed.
    void *const *data = ZelTransportAddressGetPlugInData(address);
    return data != nullptr ? static_cast<ZelCsTlsAddressData *>(*data) : nullptr;
}

// Gives the number of leading characters that form the host: everything before the port's colon,
// or the whole text if there is none. In "[::1]:443" the bracket is found at 4 and the colon
// search starts there, giving 5, so the brackets stay part of the host. "host.example:443" gives
// 12 and ":443" gives 0.
ZelSizeT ZelCsTlsAddressHostLength(const char *text, ZelSizeT length)
{
    ZelSizeT from = 0;
    // The length is tested before the first character is read, so empty text is not touched.
    // Without the bracket step the first colon inside an IPv6 address would end the host, cutting
    // "[::1]:443" to one character.
    const void *bracket = length != 0 && text[0] == '[' ? std::memchr(text, ']', length) : nullptr;
    if (bracket != nullptr) from = static_cast<ZelSizeT>(static_cast<const char *>(bracket) - text);
    const void *colon = std::memchr(text + from, ':', length - from);
    return colon != nullptr ? static_cast<ZelSizeT>(static_cast<const char *>(colon) - text) : length;
}

// Replaces the whole certificate setup at once: a null argument clears its field instead of
// keeping the old value. A certificate needs a private key, and demanding a certificate from
// either side needs an authority list. Strings are stored in order as the checks go, so a false
// return can come after some of them have already changed.
ZelBool ZelCsTlsTransportAddressSetTlsInfo(ZelTransportAddress *address, const ZelString *certificate,
                                           const ZelString *privateKey, const ZelString *privateKeyPassword,
                                           const ZelString *authorityList, const ZelString *authorityString,
                                           ZelBool requireClientCertificate, ZelBool verifyServerCertificate)
{
    ZelCsTlsAddressData *d = DataOf(address);
    if (d == nullptr) return false;
    if (certificate != nullptr) {
        if (!Assign(&d->certificate, certificate)) {
            TLS_ERROR("TlsTransportAddressSetTlsInfo: StringAssign failed for certificate.");
            return false;
        }
        if (privateKey == nullptr) {
            TLS_ERROR("TlsTransportAddressSetTlsInfo: Failed - private key required with certificate.");
            return false;
        }
        if (!Assign(&d->privateKey, privateKey)) {
            TLS_ERROR("TlsTransportAddressSetTlsInfo: StringAssign failed for private key.");
            return false;
        }
        if (privateKeyPassword != nullptr) {
            if (!Assign(&d->privateKeyPassword, privateKeyPassword)) {
                TLS_ERROR("TlsTransportAddressSetTlsInfo: StringAssign failed for private key password.");
                return false;
            }
        } else {
            Clear(&d->privateKeyPassword);
        }
    } else {
        // A key and password have no use without their certificate, so all three are cleared
        // together, whatever was passed for the other two.
        Clear(&d->certificate);
        Clear(&d->privateKey);
        Clear(&d->privateKeyPassword);
    }
    // The test is on the pointer, not the content. An empty string object passes, which the
    // plug-in data copy relies on when the source has no authority list.
    if (authorityList == nullptr) {
        if (requireClientCertificate || verifyServerCertificate) {
            TLS_ERROR("TlsTransportAddressSetTlsInfo: Failed - authority list required when remote certificate required.");
            return false;
        }
        Clear(&d->authorityList);
    } else if (!Assign(&d->authorityList, authorityList)) {
        TLS_ERROR("TlsTransportAddressSetTlsInfo: StringAssign failed for authority list.");
        return false;
    }
    if (authorityString != nullptr) {
        if (!Assign(&d->authorityString, authorityString)) {
            TLS_ERROR("TlsTransportAddressSetTlsInfo: StringAssign failed for authority list.");
            return false;
        }
    } else {
        Clear(&d->authorityString);
    }
    // Both flags are written last, so a call that fails leaves them at their former values.
    d->requireClientCertificate = requireClientCertificate;
    d->verifyServerCertificate = verifyServerCertificate;
    return true;
}

// Does nothing, and reports nothing, when the address is not one of this module's.
void ZelCsTlsTransportAddressSetTls12Only(ZelTransportAddress *address, ZelBool tls12Only)
{
    ZelCsTlsAddressData *d = DataOf(address);
    if (d != nullptr) d->tls12Only = tls12Only;
}

// Can only switch host name checking on. An address built from text keeps its host name but starts
// with the check off, so this call is what makes that name count.
void ZelCsTlsTransportAddressSetTlsFlag(ZelTransportAddress *address)
{
    ZelCsTlsAddressData *d = DataOf(address);
    if (d != nullptr) d->verifyHostName = true;
}

// The given name replaces the one cut from the address text. It is stored before either flag is
// set, so a failed assignment leaves startTls and verifyHostName as they were.
ZelBool ZelCsTlsTransportAddressSetStartTls(ZelTransportAddress *address, const char *hostName)
{
    ZelCsTlsAddressData *d = DataOf(address);
    if (d == nullptr || hostName == nullptr || ZelStringAssignCStr(&d->hostName, hostName) == nullptr) return false;
    d->startTls = true;
    d->verifyHostName = true;
    return true;
}

// Null and an empty string both end in an empty list. The text is stored as given; its syntax is
// not examined here.
ZelBool ZelCsTlsTransportAddressSetTlsCipherList(ZelTransportAddress *address, const ZelString *cipherList)
{
    ZelCsTlsAddressData *d = DataOf(address);
    if (d == nullptr) return false;
    if (cipherList == nullptr) {
        Clear(&d->cipherList);
        return true;
    }
    if (!Assign(&d->cipherList, cipherList)) {
        TLS_ERROR("TlsTransportAddressSetTlsCipherList: StringAssign failed for cipher list.");
        return false;
    }
    return true;
}

// Takes the key as base64 text and stores the decoded bytes. A null key removes key, identity and
// hint together; otherwise the identity is required and the hint optional. A key length of 0
// stands for no key.
ZelBool ZelCsTlsTransportAddressSetTlsPreSharedKey(ZelTransportAddress *address, const ZelString *preSharedKey,
                                                   const ZelString *identity, const ZelString *hint)
{
    if (address == nullptr || address->transport == nullptr) return false;
    const char *type = address->transport->plugIn->GetType(address->transport);
    // Stricter than the other setters: the type must be exactly "TLS", so a transport made under
    // another type name refuses a key although its addresses do carry a TLS record.
    if (type == nullptr || std::strcmp(type, "TLS") != 0) return false;
    ZelCsTlsAddressData *d = DataOf(address);
    if (d == nullptr) return false;
    if (preSharedKey == nullptr) {
        d->preSharedKey.length = 0;
        Clear(&d->pskHint);
        Clear(&d->pskIdentity);
        return true;
    }
    if (identity == nullptr || !Assign(&d->pskIdentity, identity)) {
        TLS_ERROR("TlsTransportAddressSetTlsPreSharedKey: StringAssign failed for pskIdentity.");
        return false;
    }
    // Without a hint the comma expression clears the old one and yields false, so the error branch
    // is entered only when an assignment really failed.
    if (hint != nullptr ? !Assign(&d->pskHint, hint) : (Clear(&d->pskHint), false)) {
        TLS_ERROR("TlsTransportAddressSetTlsPreSharedKey: StringAssign failed for pskHint.");
        return false;
    }
    // The length drops to 0 before the steps that can fail, so a refused allocation or bad base64
    // leaves no key rather than the previous one.
    d->preSharedKey.length = 0;
    // Empty key text succeeds with no key, but the new identity and hint have been stored by then.
    if (preSharedKey->size == 0) return true;
    // 28 characters give 28 / 4 * 3 + 1 = 22, one more than the 21 bytes that seven groups can
    // decode to.
    const ZelSizeT capacity = (preSharedKey->size / 4) * 3 + 1;
    if (!ZelDataBufferEnsureExclusiveCapacity(&d->preSharedKey, capacity, d->allocator)) {
        TLS_ERROR("TlsTransportAddressSetTlsPreSharedKey: EnsureExclusiveCapacity failed for preSharedKey.");
        return false;
    }
    // The decoder writes three bytes per whole group of four characters: within the capacity.
    ZelSizeT decoded = 0;
    // The decoder is told neither the text's length nor the room available, which is why the
    // capacity has to be worked out from the text beforehand.
    if (!ZelBase64Decode(preSharedKey->buf, d->preSharedKey.data, &decoded)) {
        TLS_ERROR("TlsTransportAddressSetTlsPreSharedKey: ZelBase64Decode failed for preSharedKey.");
        return false;
    }
    // Padding makes the result shorter than the buffer: 28 characters with one padding sign decode
    // to 20 bytes in a capacity of 22. Readers of the key must go by length, not capacity.
    if (decoded < capacity) d->preSharedKey.length = static_cast<ZelUint>(decoded);
    return true;
}

// Builds a TLS record and hands it to the address, which owns it from then on. Every address
// constructor and the copy go through here. On failure it returns null, having released what it
// took and without touching the address.
ZelCsTlsAddressData *ZelCsTlsTransportAddressCreate(ZelCsTlsTransport *transport, ZelTransportAddress *address,
                                                    const ZelTransportAddress *innerAddress, ZelAllocator *allocator)
{
    auto *d = static_cast<ZelCsTlsAddressData *>(ZelAllocatorAllocate(allocator, sizeof(ZelCsTlsAddressData)));
    if (d == nullptr) return nullptr;
    // Zeroing also gives all the flags their default of false.
    std::memset(d, 0, sizeof *d);
    // The inner address is the base transport's view of the same endpoint. It is default
    // constructed when none is given; otherwise it is a copy, and the caller still has to destruct
    // its own.
    const bool inner = innerAddress == nullptr ? ZelTransportAddressConstruct(&d->innerAddress, transport->baseTransport) != nullptr
                                               : ZelTransportAddressConstructCopy(&d->innerAddress, innerAddress) != nullptr;
    if (!inner) {
        TLS_ERROR("TlsTransportAddressCreate: TransportAddressConstruct failed.");
        // Only the block is released: the strings and the key buffer are not constructed yet, so
        // DestructData must not be used here.
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    // Strings and the key buffer start empty without taking memory: nothing here can fail.
    ZelString *strings[] = {&d->certificate, &d->privateKey, &d->privateKeyPassword, &d->authorityString,
                            &d->authorityList, &d->cipherList, &d->pskIdentity, &d->pskHint, &d->hostName};
    for (ZelString *string : strings) ZelStringConstructDefault(string, allocator);
    ZelDataBufferConstruct(&d->preSharedKey, 0, allocator);
    d->allocator = allocator;
    // Data already on the address is destroyed before the slot is overwritten, or it would leak.
    // This comes after the last step that can fail, so a failed call keeps the old data.
    void *const *old = ZelTransportAddressGetPlugInData(address);
    if (old != nullptr && address->transport->plugIn->DestructAddressPlugInData != nullptr)
        address->transport->plugIn->DestructAddressPlugInData(address->transport, address, *old);
    ZelTransportAddressSetPlugInData(address, d);
    return d;
}

ZelTransportAddress *ZelCsTlsTransportConstructAddress(ZelTransport *t, ZelTransportAddress *address)
{
    return ZelCsTlsTransportAddressCreate(TlsOf(t), address, nullptr, TlsOf(t)->allocator) != nullptr ? address : nullptr;
}

// The host name stays empty, as there is no text to cut it from.
ZelTransportAddress *ZelCsTlsTransportConstructAddressFromIpAddress(ZelTransport *t, ZelTransportAddress *address,
                                                                   const ZelSocketAddress *ipAddress)
{
    ZelTransportAddress inner;
    if (ZelTransportAddressConstructFromSocketAddress(&inner, TlsOf(t)->baseTransport, ipAddress) == nullptr) return nullptr;
    const bool made = ZelCsTlsTransportAddressCreate(TlsOf(t), address, &inner, TlsOf(t)->allocator) != nullptr;
    // The record holds its own copy, so the local address is destructed whether or not the
    // creation succeeded.
    ZelTransportAddressDestruct(&inner);
    return made ? address : nullptr;
}

// The base transport parses the text, so what counts as a valid address is its decision. The TLS
// layer only adds the host name.
ZelTransportAddress *ZelCsTlsTransportConstructAddressFromString(ZelTransport *t, ZelTransportAddress *address,
                                                                const char *text, ZelSizeT length)
{
    if (text == nullptr) return nullptr;
    ZelTransportAddress inner;
    if (ZelTransportAddressConstructFromString(&inner, TlsOf(t)->baseTransport, text, length) == nullptr) return nullptr;
    ZelCsTlsAddressData *d = ZelCsTlsTransportAddressCreate(TlsOf(t), address, &inner, TlsOf(t)->allocator);
    ZelTransportAddressDestruct(&inner);
    if (d == nullptr) return nullptr;
    const ZelSizeT host = ZelCsTlsAddressHostLength(text, length);
    if (ZelStringAssignCStrLen(&d->hostName, text, static_cast<ZelUint>(host)) == nullptr) {
        TLS_ERROR("TlsTransportAddressCreate: Could not construct the authority list string.");
        // The record already hangs on the address here, so it must be detached as well as
        // destroyed.
        DropData(address, d);
        return nullptr;
    }
    d->verifyHostName = false;
    return address;
}

// Builds a second, independent record from the source's. It uses the source record's allocator
// rather than the transport's, and either completes or leaves the destination without plug-in
// data.
ZelBool ZelCsTlsTransportCopyAddressPlugInData(ZelTransport *t, ZelTransportAddress *destination,
                                               const ZelTransportAddress *, void *sourceData)
{
    auto *s = static_cast<ZelCsTlsAddressData *>(sourceData);
    ZelCsTlsAddressData *d = ZelCsTlsTransportAddressCreate(TlsOf(t), destination, &s->innerAddress, s->allocator);
    if (d == nullptr) return false;
    // An empty certificate is passed as null, which makes the setter clear the key fields too. The
    // assignment of tls12Only sits in a comma expression that yields true, so a false flag does
    // not end the chain. The key is left out because its setter expects base64 text, while the
    // record holds decoded bytes.
    const bool ok =
        ZelCsTlsTransportAddressSetTlsInfo(destination, s->certificate.size != 0 ? &s->certificate : nullptr, &s->privateKey,
                                           &s->privateKeyPassword, &s->authorityList, &s->authorityString,
                                           s->requireClientCertificate, s->verifyServerCertificate) &&
        (d->tls12Only = s->tls12Only, true) && ZelCsTlsTransportAddressSetTlsCipherList(destination, &s->cipherList) &&
        Assign(&d->hostName, &s->hostName) && Assign(&d->pskIdentity, &s->pskIdentity) && Assign(&d->pskHint, &s->pskHint);
    d->verifyHostName = s->verifyHostName;
    d->startTls = s->startTls;
    // Create left an empty buffer here; it is destructed before the copy is constructed in its
    // place.
    ZelDataBufferDestruct(&d->preSharedKey);
    ZelDataBufferConstructCopy(&d->preSharedKey, &s->preSharedKey);
    // The caller of a failed copy leaves the destination's plug-in data alone: it goes here.
    if (!ok || (s->preSharedKey.impl != nullptr && !ZelDataBufferMakeExclusive(&d->preSharedKey))) {
        DropData(destination, d);
        return false;
    }
    return true;
}

// Accepts null, so an address without a record needs no special care.
void ZelCsTlsTransportDestructAddressPlugInData(ZelTransport *, ZelTransportAddress *, void *data)
{
    if (data != nullptr) DestructData(static_cast<ZelCsTlsAddressData *>(data));
}

// Writes the inner address, so the text reads the same as for the base transport, for example
// "[::1]:443". The buffer is terminated first, so an address without TLS data gives an empty
// string; a size of 0 leaves it untouched.
void ZelCsTlsTransportGetAddressString(ZelTransport *, const ZelTransportAddress *address, char *text, ZelSizeT size)
{
    if (size == 0) return;
    text[0] = '\0';
    const ZelCsTlsAddressData *d = ZelCsTlsTransportAddressGetData(address);
    if (d != nullptr) ZelTransportAddressAsStr(&d->innerAddress, text, size);
}

} // extern "C"
