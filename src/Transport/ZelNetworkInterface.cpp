// Enumeration of the local interface addresses: the kernel's IPv4 interface list through socket
// ioctls, the IPv6 address table from procfs, and the interface kinds that the platform's
// connectivity service reports through JNI.
#include "Transport/ZelNetworkInterface.h"

#include <errno.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string_view>

#include "Os/ZelAndroid.h"
#include "Os/ZelLog.h"
#include "Os/ZelMutex.h"
#include "Transport/ZelTransportLog.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelText.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "Transport/ZelNetworkInterface";

struct NetworkInterfaceTraits {
    using Type = ZelNetworkInterface;
    static bool Copy(ZelNetworkInterface *slot, const ZelNetworkInterface *src)
    {
        return ZelNetworkInterfaceConstructCopy(slot, src) != nullptr;
    }
    static bool Assign(ZelNetworkInterface *x, const ZelNetworkInterface *src)
    {
        return ZelNetworkInterfaceAssign(x, src) != nullptr;
    }
    static void Destroy(ZelNetworkInterface *x) { ZelNetworkInterfaceDestruct(x); }
    static bool Equal(const ZelNetworkInterface *a, const ZelNetworkInterface *b)
    {
        return ZelNetworkInterfaceEqual(a, b);
    }
};

} // namespace

extern "C" {
ZEL_VECTOR_DEFINE(ZelNetworkInterface, NetworkInterfaceTraits, "Transport/ZelNetworkInterface")
ZEL_VECTOR_DEFINE_EQUAL(ZelNetworkInterface, NetworkInterfaceTraits)
}

namespace {

// The connectivity service's classes and members, looked up once per process.
struct AndroidCache {
    ZelMutex mutex; // recursive
    bool mutexMade = false;
    bool tried = false;
    bool available = false;
    jclass context = nullptr;
    jclass connectivityManager = nullptr;
    jclass networkInfo = nullptr;
    jclass linkProperties = nullptr;
    jobject serviceName = nullptr; // global reference to Context.CONNECTIVITY_SERVICE
    jmethodID getSystemService = nullptr;
    jmethodID getAllNetworks = nullptr;
    jmethodID getNetworkInfo = nullptr;
    jmethodID getLinkProperties = nullptr;
    jmethodID getType = nullptr;
    jmethodID getInterfaceName = nullptr;
};

AndroidCache gCache;
// Once the kernel refused a hardware address with EACCES it refuses them all: never ask again.
std::atomic<bool> gHardwareAddressRefused{false};

std::mutex gSeamMutex;
constexpr const char *kInet6DefaultPath = "/proc/net/if_inet6";
char gInet6Path[4096] = "/proc/net/if_inet6";
ZelNetworkInterfaceWirelessQuery_ gWirelessQuery = nullptr;

// The per-enumeration view of the connectivity service: valid while the holder's environment is.
struct RecheckTypeData {
    ZelAndroid holder;
    JNIEnv *env;
    jobject manager;
    jobjectArray networks;
};

bool IsUnspecified(const ZelSocketAddress *a)
{
    return a->ip.family == 0 || ZelIpAddressIsUnspecified(&a->ip);
}

ZelSizeT FamilyLength(ZelInt32 family)
{
    return family == ZEL_IPADDRESSFAMILY_IPV4 ? 4 : family == ZEL_IPADDRESSFAMILY_IPV6 ? 16 : 0;
}

ZelSocketAddress AnyAddress()
{
    ZelSocketAddress a{};
    a.ip.family = ZEL_IPADDRESSFAMILY_IPV4;
    return a;
}

bool ClearException(JNIEnv *env)
{
    if (!env->ExceptionCheck()) return false;
    env->ExceptionClear();
    return true;
}

void ReleaseCacheReferences(ZelAndroid *holder, JNIEnv *env)
{
    jclass *classes[] = {&gCache.context, &gCache.connectivityManager, &gCache.networkInfo, &gCache.linkProperties};
    for (auto it = std::rbegin(classes); it != std::rend(classes); ++it) {
        if (**it != nullptr) ZelAndroidReleaseCacheClassReference(holder, **it);
        **it = nullptr;
    }
    if (gCache.serviceName != nullptr) env->DeleteGlobalRef(gCache.serviceName);
    gCache.serviceName = nullptr;
}

// Looks the connectivity service's members up the first time a JNI environment is at hand.
void GetAndroidNativeMethods(ZelAndroid *holder, JNIEnv *env)
{
    ZelMutexLock(&gCache.mutex);
    if (gCache.tried) {
        ZelMutexUnlock(&gCache.mutex);
        return;
    }
    bool ok = false;
    do {
        gCache.context = ZelAndroidGetCacheClassReference(holder, "android/content/Context");
        if (gCache.context == nullptr) break;
        gCache.getSystemService = ZelAndroidGetMethodId(holder, gCache.context, "getSystemService",
                                                        "(Ljava/lang/String;)Ljava/lang/Object;");
        if (gCache.getSystemService == nullptr) break;
        jfieldID field = ZelAndroidGetStaticFieldId(holder, gCache.context, "CONNECTIVITY_SERVICE", "Ljava/lang/String;");
        if (field == nullptr) break;
        jobject name = env->GetStaticObjectField(gCache.context, field);
        if (ClearException(env) || name == nullptr) break;
        gCache.serviceName = env->NewGlobalRef(name);
        env->DeleteLocalRef(name);
        if (gCache.serviceName == nullptr) break;
        gCache.connectivityManager = ZelAndroidGetCacheClassReference(holder, "android/net/ConnectivityManager");
        if (gCache.connectivityManager == nullptr) break;
        gCache.getAllNetworks =
            ZelAndroidGetMethodId(holder, gCache.connectivityManager, "getAllNetworks", "()[Landroid/net/Network;");
        gCache.getNetworkInfo = ZelAndroidGetMethodId(holder, gCache.connectivityManager, "getNetworkInfo",
                                                      "(Landroid/net/Network;)Landroid/net/NetworkInfo;");
        gCache.getLinkProperties = ZelAndroidGetMethodId(holder, gCache.connectivityManager, "getLinkProperties",
                                                         "(Landroid/net/Network;)Landroid/net/LinkProperties;");
        if (gCache.getAllNetworks == nullptr || gCache.getNetworkInfo == nullptr || gCache.getLinkProperties == nullptr)
            break;
        gCache.networkInfo = ZelAndroidGetCacheClassReference(holder, "android/net/NetworkInfo");
        if (gCache.networkInfo == nullptr) break;
        gCache.getType = ZelAndroidGetMethodId(holder, gCache.networkInfo, "getType", "()I");
        if (gCache.getType == nullptr) break;
        gCache.linkProperties = ZelAndroidGetCacheClassReference(holder, "android/net/LinkProperties");
        if (gCache.linkProperties == nullptr) break;
        gCache.getInterfaceName =
            ZelAndroidGetMethodId(holder, gCache.linkProperties, "getInterfaceName", "()Ljava/lang/String;");
        if (gCache.getInterfaceName == nullptr) break;
        ok = true;
    } while (false);
    gCache.tried = true;
    gCache.available = ok;
    if (!ok) {
        ReleaseCacheReferences(holder, env);
        ZEL_LOG_INFO(zelNetworkInterfaceLogCategory, kFile,
                     "Unable to find ConnectivityManager.getAllNetworks() and related functions through JNI. Running on "
                     "Android 20 or earlier?");
    }
    ZelMutexUnlock(&gCache.mutex);
}

// The connectivity manager and its networks for one enumeration; false when either is missing.
bool ConstructRecheckTypeData(RecheckTypeData *data, jobject context)
{
    JNIEnv *env = data->env;
    ZelMutexLock(&gCache.mutex);
    const bool available = gCache.available;
    jobject serviceName = gCache.serviceName;
    jmethodID getSystemService = gCache.getSystemService;
    jmethodID getAllNetworks = gCache.getAllNetworks;
    ZelMutexUnlock(&gCache.mutex);
    if (!available) return false;
    jobject manager = env->CallObjectMethod(context, getSystemService, serviceName);
    if (ClearException(env) || manager == nullptr) return false;
    auto networks = static_cast<jobjectArray>(env->CallObjectMethod(manager, getAllNetworks));
    if (ClearException(env) || networks == nullptr) {
        ZEL_LOG_WARNING(zelNetworkInterfaceLogCategory, kFile,
                        "Failure calling ConnectivityManager.getAllNetworks() through JNI.  Missing Android permission "
                        "ACCESS_NETWORK_STATE?");
        env->DeleteLocalRef(manager);
        return false;
    }
    data->manager = manager;
    data->networks = networks;
    return true;
}

// The connection data of this enumeration, or NULL; `storage` receives it.
RecheckTypeData *AcquireRecheckTypeData(RecheckTypeData *storage)
{
    if (!gCache.mutexMade) return nullptr; // the module is not initialised: no platform kinds
    jobject context = ZelAndroidGetApplicationContext();
    if (context == nullptr) return nullptr;
    if (ZelAndroidConstruct(&storage->holder) == nullptr) return nullptr;
    storage->env = ZelAndroidGetEnv(&storage->holder);
    if (storage->env == nullptr) {
        ZelAndroidDestruct(&storage->holder);
        return nullptr;
    }
    GetAndroidNativeMethods(&storage->holder, storage->env);
    if (ConstructRecheckTypeData(storage, context)) return storage;
    ZelAndroidReleaseEnv(&storage->holder);
    ZelAndroidDestruct(&storage->holder);
    return nullptr;
}

void ReleaseRecheckTypeData(RecheckTypeData *data)
{
    if (data == nullptr) return;
    data->env->DeleteLocalRef(data->networks);
    data->env->DeleteLocalRef(data->manager);
    ZelAndroidReleaseEnv(&data->holder);
    ZelAndroidDestruct(&data->holder);
}

struct AndroidTypeMapping {
    bool listed;
    ZelNetworkInterfaceType type;
};

AndroidTypeMapping MapAndroidType(jint androidType)
{
    switch (androidType) {
    case 0: case 2: case 3: case 4: case 5: case 6: return {true, ZEL_NETWORKINTERFACETYPE_Cellular};
    case 1: return {true, ZEL_NETWORKINTERFACETYPE_WiFi};
    case 7: case 8: return {true, ZEL_NETWORKINTERFACETYPE_Unknown};
    case 9: return {true, ZEL_NETWORKINTERFACETYPE_WiredEthernet};
    case 17: return {true, ZEL_NETWORKINTERFACETYPE_Tunneled};
    default: return {false, ZEL_NETWORKINTERFACETYPE_Unknown};
    }
}

// The platform's own kind of the named interface, when one of its networks is that interface.
void RecheckType(RecheckTypeData *data, const char *name, ZelNetworkInterfaceType *type)
{
    JNIEnv *env = data->env;
    ZelMutexLock(&gCache.mutex);
    jmethodID getLinkProperties = gCache.getLinkProperties;
    jmethodID getInterfaceName = gCache.getInterfaceName;
    jmethodID getNetworkInfo = gCache.getNetworkInfo;
    jmethodID getType = gCache.getType;
    ZelMutexUnlock(&gCache.mutex);
    for (jsize i = 0; i < env->GetArrayLength(data->networks); ++i) {
        jobject network = env->GetObjectArrayElement(data->networks, i);
        if (ClearException(env)) break;
        if (network == nullptr) continue;
        jobject properties = env->CallObjectMethod(data->manager, getLinkProperties, network);
        if (ClearException(env)) properties = nullptr;
        jobject interfaceName = nullptr;
        if (properties != nullptr) {
            interfaceName = env->CallObjectMethod(properties, getInterfaceName);
            if (ClearException(env)) interfaceName = nullptr;
            env->DeleteLocalRef(properties);
        }
        bool matches = false;
        if (interfaceName != nullptr) {
            const char *chars = env->GetStringUTFChars(static_cast<jstring>(interfaceName), nullptr);
            if (chars != nullptr) {
                matches = strcmp(chars, name) == 0;
                env->ReleaseStringUTFChars(static_cast<jstring>(interfaceName), chars);
            } else {
                ClearException(env);
            }
            env->DeleteLocalRef(interfaceName);
        }
        if (matches) {
            jobject info = env->CallObjectMethod(data->manager, getNetworkInfo, network);
            if (ClearException(env)) info = nullptr;
            if (info != nullptr) {
                jint androidType = env->CallIntMethod(info, getType);
                const bool failed = ClearException(env);
                env->DeleteLocalRef(info);
                env->DeleteLocalRef(network);
                if (failed) return; // no answer from the platform: keep the kernel's kind
                const AndroidTypeMapping m = MapAndroidType(androidType);
                if (m.listed) {
                    ZEL_LOG_DEBUG(zelNetworkInterfaceLogCategory, kFile,
                                  "Android network connection type %u mapped to %s for interface %s",
                                  static_cast<unsigned>(androidType), ZelNetworkInterfaceTypeGetString(m.type), name);
                } else {
                    ZEL_LOG_DEBUG(zelNetworkInterfaceLogCategory, kFile,
                                  "Unknown Android network connection type %u mapped to %s for interface %s",
                                  static_cast<unsigned>(androidType), "unknown interface type", name);
                }
                *type = m.type;
                return;
            }
        }
        env->DeleteLocalRef(network);
    }
    ZEL_LOG_DEBUG(zelNetworkInterfaceLogCategory, kFile, "No JNI Android network connection found for interface %s", name);
}

ZelBool KernelWirelessQuery(int socket, const char *name, char protocolName[16])
{
    // The wireless extensions' request: the interface name, then the protocol name in the union
    // that follows it (the kernel's header clashes with the C library's interface header).
    constexpr unsigned long kGetWirelessName = 0x8B01; // SIOCGIWNAME
    struct {
        char name[IFNAMSIZ];
        char protocol[IFNAMSIZ];
        char spare[16];
    } request;
    memset(&request, 0, sizeof request);
    strncpy(request.name, name, IFNAMSIZ - 1);
    if (ioctl(socket, kGetWirelessName, &request) != 0) return false;
    memcpy(protocolName, request.protocol, 15);
    protocolName[15] = '\0';
    return true;
}

// One record appended; false when memory is short.
bool AddRecord(ZelVector_ZelNetworkInterface *vector, const ZelString *name, bool enabled, ZelNetworkInterfaceType type,
               const ZelSocketAddress *address, const ZelUint8 *hardwareAddress, ZelUint hardwareAddressLength)
{
    ZelNetworkInterface record;
    if (ZelNetworkInterfaceConstruct(&record, name, enabled, type, address, hardwareAddress, hardwareAddressLength) ==
        nullptr)
        return false;
    const bool ok = ZelVector_ZelNetworkInterfacePushBack(vector, &record);
    ZelNetworkInterfaceDestruct(&record);
    return ok;
}

// The kernel's IPv4 list into a buffer that holds it all: the call is repeated with a larger
// buffer until two calls in a row return the same length.
bool ReadInterfaceConfiguration(int socket, ZelAllocator *allocator, char **buffer, ZelSizeT *size, int *length)
{
    constexpr ZelSizeT kInitial = 100 * sizeof(struct ifreq);
    constexpr ZelSizeT kStep = 10 * sizeof(struct ifreq);
    // Far beyond any real machine; a kernel that keeps answering differently must not make the
    // loop allocate without end.
    constexpr ZelSizeT kLimit = 1u << 20;
    ZelSizeT bufferSize = kInitial;
    int lastLength = -1;
    for (;;) {
        if (bufferSize > kLimit) return false;
        char *b = static_cast<char *>(ZelAllocatorAllocate(allocator, bufferSize));
        if (b == nullptr) return false;
        struct ifconf conf;
        memset(b, 0, bufferSize);
        conf.ifc_len = static_cast<int>(bufferSize);
        conf.ifc_buf = b;
        if (ioctl(socket, SIOCGIFCONF, &conf) != 0) {
            const int error = errno;
            ZelAllocatorDeallocate(allocator, b, bufferSize);
            if (error != EINVAL || lastLength >= 0) return false;
        } else if (conf.ifc_len == lastLength) {
            *buffer = b;
            *size = bufferSize;
            *length = conf.ifc_len;
            return true;
        } else {
            lastLength = conf.ifc_len;
            ZelAllocatorDeallocate(allocator, b, bufferSize);
        }
        bufferSize += kStep;
    }
}

// One entry of the IPv4 list; false fails the enumeration.
bool AddInterfaceFromSockaddr(ZelVector_ZelNetworkInterface *vector, int socket, const struct ifreq *entry,
                              const struct sockaddr *address, ZelAllocator *allocator, RecheckTypeData *data)
{
    char name[IFNAMSIZ + 1];
    const ZelSizeT nameLength = strnlen(entry->ifr_name, IFNAMSIZ);
    memcpy(name, entry->ifr_name, nameLength);
    name[nameLength] = '\0';
    ZelString nameString;
    if (ZelStringConstructCStrLen(&nameString, name, static_cast<ZelUint>(nameLength), allocator) == nullptr)
        return false;
    struct ifreq flagsRequest;
    memset(&flagsRequest, 0, sizeof flagsRequest);
    memcpy(flagsRequest.ifr_name, name, nameLength);
    if (ioctl(socket, SIOCGIFFLAGS, &flagsRequest) != 0) {
        ZelStringDestruct(&nameString);
        return false;
    }
    const unsigned flags = static_cast<unsigned short>(flagsRequest.ifr_flags);
    ZelUint8 hardwareAddress[ZEL_NETWORKINTERFACE_HARDWARE_ADDRESS_SIZE];
    ZelUint hardwareAddressLength = 0;
    ZelNetworkInterfaceType type = ZEL_NETWORKINTERFACETYPE_Unknown;
    GetPhysAddrAndType((flags & IFF_LOOPBACK) != 0, name, socket, hardwareAddress, &hardwareAddressLength, &type, data);
    bool ok = true;
    const ZelSocketAddress any = AnyAddress();
    if ((flags & IFF_UP) == 0) {
        ok = AddRecord(vector, &nameString, false, type, &any, hardwareAddress, hardwareAddressLength);
    } else if (address->sa_family == AF_INET || address->sa_family == AF_INET6) {
        ZelSocketAddress socketAddress;
        if (ZelSocketAddressConstructFromSockaddr(&socketAddress, address) == nullptr) {
            ok = false;
        } else {
            socketAddress.port = 0;
            if (address->sa_family == AF_INET) socketAddress.scopeId = 0;
            if (IsUnspecified(&socketAddress)) {
                char text[ZEL_IPADDRESS_MAX_TEXT];
                ZelIpAddressAsStr(&socketAddress.ip, text, sizeof text);
                ZEL_LOG_INFO(zelNetworkInterfaceLogCategory, kFile,
                             "Interface %s reported being up, but had unspecified address %s", name, text);
                ok = AddRecord(vector, &nameString, false, type, &any, hardwareAddress, hardwareAddressLength);
            } else {
                ok = AddRecord(vector, &nameString, true, type, &socketAddress, hardwareAddress, hardwareAddressLength);
            }
        }
    }
    ZelStringDestruct(&nameString);
    return ok;
}

bool ParseHex(std::string_view token, ZelUint *value)
{
    if (token.empty() || token.size() > 8) return false;
    ZelUint v = 0;
    for (char c : token) {
        const int digit = zel::text::HexValue(c);
        if (digit < 0) return false;
        v = (v << 4) | static_cast<ZelUint>(digit);
    }
    *value = v;
    return true;
}

struct Inet6Line {
    ZelUint8 address[16];
    ZelUint index;
    ZelUint scope;
    ZelUint flags;
    std::string_view name;
};

// Address, index, prefix length, scope, flags and name; false for a line that breaks the format.
bool ParseInet6Line(std::string_view line, Inet6Line *out)
{
    std::string_view tokens[6];
    ZelSizeT count = 0;
    ZelSizeT pos = 0;
    constexpr std::string_view kSeparators = " \t\n";
    while (count < 6) {
        pos = line.find_first_not_of(kSeparators, pos);
        if (pos == std::string_view::npos) break;
        ZelSizeT end = line.find_first_of(kSeparators, pos);
        if (end == std::string_view::npos) end = line.size();
        tokens[count++] = line.substr(pos, end - pos);
        pos = end;
    }
    if (count < 6 || tokens[0].size() != 32) return false;
    for (int i = 0; i < 16; ++i) {
        ZelUint byte;
        if (!ParseHex(tokens[0].substr(static_cast<ZelSizeT>(i) * 2, 2), &byte)) return false;
        out->address[i] = static_cast<ZelUint8>(byte);
    }
    if (!ParseHex(tokens[1], &out->index)) return false;
    if (!ParseHex(tokens[3], &out->scope)) return false;
    if (!ParseHex(tokens[4], &out->flags)) return false;
    out->name = tokens[5];
    return true;
}

enum class Inet6Result { Done, Malformed };

// The IPv6 table; records that cannot be added end the reading without failing it.
Inet6Result AddInterfacesFromInet6(FILE *file, ZelVector_ZelNetworkInterface *vector, int socket,
                                   ZelAllocator *allocator, RecheckTypeData *data)
{
    constexpr ZelUint kFlagsSkipped = 0x08 | 0x20 | 0x40; // duplicate detection failed, deprecated, tentative
    constexpr ZelUint kScopeLoopback = 0x10;
    constexpr ZelUint kScopeLinkLocal = 0x20;
    char line[1024];
    while (fgets(line, sizeof line, file) != nullptr) {
        Inet6Line parsed;
        if (!ParseInet6Line(std::string_view(line, strlen(line)), &parsed)) return Inet6Result::Malformed;
        if ((parsed.flags & kFlagsSkipped) != 0) continue;
        char name[IFNAMSIZ + 1];
        const ZelSizeT nameLength = std::min<ZelSizeT>(parsed.name.size(), IFNAMSIZ);
        memcpy(name, parsed.name.data(), nameLength);
        name[nameLength] = '\0';
        ZelUint8 hardwareAddress[ZEL_NETWORKINTERFACE_HARDWARE_ADDRESS_SIZE];
        ZelUint hardwareAddressLength = 0;
        ZelNetworkInterfaceType type = ZEL_NETWORKINTERFACETYPE_Unknown;
        GetPhysAddrAndType(parsed.scope == kScopeLoopback, name, socket, hardwareAddress, &hardwareAddressLength,
                           &type, data);
        ZelSocketAddress address{};
        address.ip.family = ZEL_IPADDRESSFAMILY_IPV6;
        memcpy(address.ip.address, parsed.address, 16);
        address.scopeId = parsed.scope == kScopeLinkLocal ? parsed.index : 0;
        ZelString nameString;
        if (ZelStringConstructCStrLen(&nameString, parsed.name.data(), static_cast<ZelUint>(parsed.name.size()),
                                      allocator) == nullptr)
            return Inet6Result::Done;
        bool ok;
        if (IsUnspecified(&address)) {
            ZEL_LOG_INFO(zelNetworkInterfaceLogCategory, kFile,
                         "Interface %s reported being up, but had unspecified address %u.%u.%u.%u",
                         ZelStringCStr(&nameString), parsed.address[0], parsed.address[1], parsed.address[2],
                         parsed.address[3]);
            const ZelSocketAddress any = AnyAddress();
            ok = AddRecord(vector, &nameString, false, type, &any, hardwareAddress, hardwareAddressLength);
        } else {
            ok = AddRecord(vector, &nameString, true, type, &address, hardwareAddress, hardwareAddressLength);
        }
        ZelStringDestruct(&nameString);
        if (!ok) return Inet6Result::Done;
    }
    return Inet6Result::Done;
}

// Every member but the name, which a copy constructs and an assignment assigns.
void CopyPlainMembers(ZelNetworkInterface *x, const ZelNetworkInterface *other)
{
    x->enabled = other->enabled;
    x->type = other->type;
    x->address = other->address;
    memcpy(x->hardwareAddress, other->hardwareAddress, sizeof x->hardwareAddress);
    x->hardwareAddressLength = other->hardwareAddressLength;
}

} // namespace

extern "C" {

ZelNetworkInterface *ZelNetworkInterfaceConstruct(ZelNetworkInterface *x, const ZelString *name, ZelBool enabled,
                                                  ZelNetworkInterfaceType type, const ZelSocketAddress *address,
                                                  const ZelUint8 *hardwareAddress, ZelUint hardwareAddressLength)
{
    const bool unspecified = IsUnspecified(address);
    if (!unspecified && address->port != 0) return nullptr;
    if (ZelStringConstructCopy(&x->name, name) == nullptr) return nullptr;
    x->type = type;
    if (unspecified) {
        x->enabled = false;
        x->address = AnyAddress();
    } else {
        x->enabled = enabled;
        x->address = ZelSocketAddress{};
        ZelIpAddressCopy_(&x->address.ip, &address->ip);
        x->address.port = 0;
        x->address.scopeId = address->scopeId;
    }
    memset(x->hardwareAddress, 0, sizeof x->hardwareAddress);
    x->hardwareAddressLength = 0;
    if (hardwareAddress != nullptr && hardwareAddressLength != 0) {
        x->hardwareAddressLength = std::min<ZelUint>(hardwareAddressLength, ZEL_NETWORKINTERFACE_HARDWARE_ADDRESS_SIZE);
        memcpy(x->hardwareAddress, hardwareAddress, x->hardwareAddressLength);
    }
    return x;
}

ZelNetworkInterface *ZelNetworkInterfaceConstructCopy(ZelNetworkInterface *x, const ZelNetworkInterface *other)
{
    if (ZelStringConstructCopy(&x->name, &other->name) == nullptr) return nullptr;
    CopyPlainMembers(x, other);
    return x;
}

ZelNetworkInterface *ZelNetworkInterfaceAssign(ZelNetworkInterface *x, const ZelNetworkInterface *other)
{
    if (x == other) return x;
    if (ZelStringAssign(&x->name, &other->name) == nullptr) return nullptr;
    CopyPlainMembers(x, other);
    return x;
}

void ZelNetworkInterfaceDestruct(ZelNetworkInterface *x)
{
    ZelStringDestruct(&x->name);
}

ZelBool ZelNetworkInterfaceEqual(const ZelNetworkInterface *a, const ZelNetworkInterface *b)
{
    if (!ZelStringEqual(&a->name, &b->name)) return false;
    if ((a->enabled != 0) != (b->enabled != 0) || a->type != b->type) return false;
    if (a->address.port != b->address.port || a->address.ip.family != b->address.ip.family) return false;
    if (memcmp(a->address.ip.address, b->address.ip.address, FamilyLength(a->address.ip.family)) != 0) return false;
    if (a->hardwareAddressLength != b->hardwareAddressLength) return false;
    const ZelSizeT n = std::min<ZelSizeT>(a->hardwareAddressLength, ZEL_NETWORKINTERFACE_HARDWARE_ADDRESS_SIZE);
    return memcmp(a->hardwareAddress, b->hardwareAddress, n) == 0;
}

const char *ZelNetworkInterfaceTypeGetString(ZelNetworkInterfaceType type)
{
    switch (type) {
    case ZEL_NETWORKINTERFACETYPE_Unknown: return "unknown interface type";
    case ZEL_NETWORKINTERFACETYPE_WiredEthernet: return "wired ethernet";
    case ZEL_NETWORKINTERFACETYPE_WiFi: return "WiFi";
    case ZEL_NETWORKINTERFACETYPE_Cellular: return "cellular";
    case ZEL_NETWORKINTERFACETYPE_Loopback: return "loopback";
    case ZEL_NETWORKINTERFACETYPE_Tunneled: return "tunneled";
    case ZEL_NETWORKINTERFACETYPE_NotApplicable: return "not applicable";
    default: return "invalid type";
    }
}

void GetPhysAddrAndType(ZelBool isLoopback, const char *name, int socket, ZelUint8 *hardwareAddress,
                        ZelUint *hardwareAddressLength, ZelNetworkInterfaceType *type, void *connectionData)
{
    *type = isLoopback ? ZEL_NETWORKINTERFACETYPE_Loopback : ZEL_NETWORKINTERFACETYPE_Unknown;
    memset(hardwareAddress, 0, ZEL_NETWORKINTERFACE_HARDWARE_ADDRESS_SIZE);
    *hardwareAddressLength = 0;
    struct ifreq request;
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (!gHardwareAddressRefused.load(std::memory_order_relaxed)) {
        if (ioctl(socket, SIOCGIFHWADDR, &request) != 0) {
            const int error = errno;
            if (error == EACCES) gHardwareAddressRefused.store(true, std::memory_order_relaxed);
            ZEL_LOG_DEBUG(zelNetworkInterfaceLogCategory, kFile, "SIOCGIFHWADDR failed for %s: %s (errno %d)", name,
                          strerror(error), error);
        } else {
            static const ZelUint8 kZero[6] = {};
            if (memcmp(request.ifr_hwaddr.sa_data, kZero, 6) != 0) {
                memcpy(hardwareAddress, request.ifr_hwaddr.sa_data, 6);
                *hardwareAddressLength = 6;
            }
            switch (request.ifr_hwaddr.sa_family) {
            case ARPHRD_ETHER: *type = ZEL_NETWORKINTERFACETYPE_WiredEthernet; break;
            case ARPHRD_IEEE80211: *type = ZEL_NETWORKINTERFACETYPE_WiFi; break;
            case ARPHRD_LOOPBACK: *type = ZEL_NETWORKINTERFACETYPE_Loopback; break;
            default:
                ZEL_LOG_DEBUG(zelNetworkInterfaceLogCategory, kFile, "Unhandled linux HW addr type %d for interface %s",
                              static_cast<int>(request.ifr_hwaddr.sa_family), name);
                break;
            }
        }
    }
    ZelNetworkInterfaceWirelessQuery_ query;
    {
        std::lock_guard<std::mutex> lock(gSeamMutex);
        query = gWirelessQuery != nullptr ? gWirelessQuery : KernelWirelessQuery;
    }
    char protocolName[16] = {};
    if (query(socket, name, protocolName)) {
        protocolName[15] = '\0';
        ZEL_LOG_DEBUG(zelNetworkInterfaceLogCategory, kFile, "SIOCGIWNAME succeeded for %s: %s", name, protocolName);
        *type = ZEL_NETWORKINTERFACETYPE_WiFi;
    }
    if (connectionData != nullptr) RecheckType(static_cast<RecheckTypeData *>(connectionData), name, type);
}

ZelBool ZelNetworkInterfaceBuildVector(ZelVector_ZelNetworkInterface *vector, ZelAllocator *allocator)
{
    RecheckTypeData storage;
    RecheckTypeData *data = AcquireRecheckTypeData(&storage);
    ZelVector_ZelNetworkInterfaceClear(vector);
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        ReleaseRecheckTypeData(data);
        return false;
    }
    char *buffer = nullptr;
    ZelSizeT bufferSize = 0;
    int length = 0;
    bool ok = ReadInterfaceConfiguration(socket, allocator, &buffer, &bufferSize, &length);
    // Each entry is an ifreq; an IPv6 address, where a kernel lists one, makes its entry longer.
    constexpr ZelSizeT kAddressOffset = offsetof(struct ifreq, ifr_addr);
    for (ZelSizeT offset = 0; ok && offset + sizeof(struct ifreq) <= static_cast<ZelSizeT>(length);) {
        const auto *entry = reinterpret_cast<const struct ifreq *>(buffer + offset);
        sa_family_t family;
        memcpy(&family, buffer + offset + kAddressOffset, sizeof family);
        ZelSizeT stride = sizeof(struct ifreq);
        struct sockaddr_storage address;
        memset(&address, 0, sizeof address);
        if (family == AF_INET6) {
            stride = std::max<ZelSizeT>(stride, kAddressOffset + sizeof(struct sockaddr_in6));
            if (offset + stride > static_cast<ZelSizeT>(length)) break;
            memcpy(&address, buffer + offset + kAddressOffset, sizeof(struct sockaddr_in6));
        } else {
            memcpy(&address, buffer + offset + kAddressOffset, sizeof(struct sockaddr));
        }
        struct ifreq copy;
        memcpy(&copy, entry, sizeof copy);
        ok = AddInterfaceFromSockaddr(vector, socket, &copy, reinterpret_cast<const struct sockaddr *>(&address),
                                      allocator, data);
        offset += stride;
    }
    if (buffer != nullptr) ZelAllocatorDeallocate(allocator, buffer, bufferSize);
    if (ok) {
        char path[sizeof gInet6Path];
        {
            std::lock_guard<std::mutex> lock(gSeamMutex);
            memcpy(path, gInet6Path, sizeof path);
        }
        FILE *file = fopen(path, "re");
        if (file != nullptr) {
            ok = AddInterfacesFromInet6(file, vector, socket, allocator, data) == Inet6Result::Done;
            fclose(file);
        }
    }
    close(socket);
    ReleaseRecheckTypeData(data);
    if (!ok) ZelVector_ZelNetworkInterfaceClear(vector);
    return ok;
}

ZelBool ZelNetworkInterfaceInitialize(void)
{
    if (ZelMutexConstruct(&gCache.mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    gCache.mutexMade = true;
    gCache.tried = false;
    gCache.available = false;
    return true;
}

void ZelNetworkInterfaceUninitialize(void)
{
    if (gCache.available) {
        ZelAndroid holder;
        if (ZelAndroidConstruct(&holder) != nullptr) {
            JNIEnv *env = ZelAndroidGetEnv(&holder);
            if (env != nullptr) {
                ReleaseCacheReferences(&holder, env);
                ZelAndroidReleaseEnv(&holder);
            }
            ZelAndroidDestruct(&holder);
        }
    }
    gCache.tried = false;
    gCache.available = false;
    if (gCache.mutexMade) ZelMutexDestruct(&gCache.mutex);
    gCache.mutexMade = false;
}

void ZelNetworkInterfaceSetInet6Path_(const char *path)
{
    std::lock_guard<std::mutex> lock(gSeamMutex);
    snprintf(gInet6Path, sizeof gInet6Path, "%s", path != nullptr ? path : kInet6DefaultPath);
}

void ZelNetworkInterfaceSetWirelessQuery_(ZelNetworkInterfaceWirelessQuery_ query)
{
    std::lock_guard<std::mutex> lock(gSeamMutex);
    gWirelessQuery = query;
}

} // extern "C"
