/*
 * Carries native objects, texts and enumeration constants across the JNI boundary and raises
 * native events on Java listeners. An object's user-data word holds a weak reference to its Java
 * peer: constructing a handle copy fills an empty word, destructing a copy may clear it, and an
 * object going out to Java is looked up there before a new wrapper is made. One lock guards the
 * word through all of these steps. An event finds the thread's environment and the peer in its
 * constructor, runs listener methods through Call, and gives both back in its destructor.
 */
#include "TesmoClient/Jni/TesmoJni.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "Os/ZelAndroid.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Jni/TesmoJniText.h"

namespace {

constexpr char kFile[] = "TesmoClient/Jni/TesmoJni";

thread_local ZelAllocator *tAllocator = nullptr;

// Guards the peer word between its reader and DestructNative: a reader takes its local
// reference to the peer under it, so the weak reference it read cannot be deleted mid-use.
std::mutex &PeerLock()
{
    // Built on first use, which C++ makes thread-safe. The mutex is not recursive, so code holding
    // it must not call another function that takes it.
    static std::mutex lock;
    return lock;
}

// A handle copy with the Java object that owns it.
struct OwnedHandle {
    ZelSharedPtr handle; // first: the native pointer is the handle's address
    jweak owner;
};

} // namespace

ZelAllocator *TesmoJniAllocator() { return tAllocator != nullptr ? tAllocator : ZelMallocAllocatorGetDefault(); }

void TesmoJniSetThreadAllocator_(ZelAllocator *allocator) { tAllocator = allocator; }

jobject TesmoJniPeer(JNIEnv *env, const ZelSharedPtr *object, const TesmoJniKind &kind)
{
    std::lock_guard<std::mutex> lock(PeerLock());
    auto weak = static_cast<jweak>(kind.getUserData(object));
    return weak != nullptr ? env->NewLocalRef(weak) : nullptr;
}

// The first receiver wins: when wrappers A and then B copy one object, the word stays with A, and
// events go to A. Test and store share one hold of the lock, so two threads cannot both find the
// word empty.
void TesmoJniAdoptPeer(JNIEnv *env, ZelSharedPtr *object, jobject receiver, const TesmoJniKind &kind)
{
    std::lock_guard<std::mutex> lock(PeerLock());
    if (kind.getUserData(object) != nullptr) return;
    kind.setUserData(object, env->NewWeakGlobalRef(receiver));
}

void TesmoJniDropPeer(JNIEnv *env, ZelSharedPtr *object, const TesmoJniKind &kind)
{
    std::lock_guard<std::mutex> lock(PeerLock());
    auto weak = static_cast<jweak>(kind.getUserData(object));
    // Cleared before the reference is deleted, both under the lock, so a concurrent TesmoJniPeer
    // sees either a usable reference or null.
    kind.setUserData(object, nullptr);
    if (weak != nullptr) env->DeleteWeakGlobalRef(weak);
}

ZelSharedPtr *TesmoJniHandleAllocate()
{
    return static_cast<ZelSharedPtr *>(ZelAllocatorAllocate(TesmoJniAllocator(), sizeof(ZelSharedPtr)));
}

// The storage does not record its allocator, so the freeing thread must resolve TesmoJniAllocator
// to the one that allocated it.
void TesmoJniHandleFree(ZelSharedPtr *handle) { ZelAllocatorDeallocate(TesmoJniAllocator(), handle, sizeof(ZelSharedPtr)); }

ZelSharedPtr *TesmoJniOwnedHandleAllocate(JNIEnv *env, jobject owner)
{
    auto *storage = static_cast<OwnedHandle *>(ZelAllocatorAllocate(TesmoJniAllocator(), sizeof(OwnedHandle)));
    if (storage == nullptr) return nullptr;
    storage->owner = env->NewWeakGlobalRef(owner);
    if (storage->owner == nullptr) {
        TesmoJniClearException(env, "NewWeakGlobalRef");
        ZelAllocatorDeallocate(TesmoJniAllocator(), storage, sizeof(OwnedHandle));
        return nullptr;
    }
    return &storage->handle;
}

// Needs a handle from TesmoJniOwnedHandleAllocate, since one from TesmoJniHandleAllocate has no
// owner stored behind it. The handle must already be destructed, as this returns raw storage.
void TesmoJniOwnedHandleFree(JNIEnv *env, ZelSharedPtr *handle)
{
    auto *storage = reinterpret_cast<OwnedHandle *>(handle);
    env->DeleteWeakGlobalRef(storage->owner);
    ZelAllocatorDeallocate(TesmoJniAllocator(), storage, sizeof(OwnedHandle));
}

// The copy is constructed before it is adopted because the user data is reached through the
// handle. The returned pointer must go to TesmoJniDestruct with the same kind, whose ownedHandles
// flag selects the matching storage on both sides.
jlong TesmoJniConstructCopy(JNIEnv *env, jobject receiver, jlong other, const TesmoJniKind &kind)
{
    const ZelSharedPtr *source = TesmoJniHandle(other);
    if (source == nullptr) return 0;
    ZelSharedPtr *copy = kind.ownedHandles ? TesmoJniOwnedHandleAllocate(env, receiver) : TesmoJniHandleAllocate();
    if (copy == nullptr) return 0;
    ZelSharedPtrConstructCopy(copy, source);
    TesmoJniAdoptPeer(env, copy, receiver, kind);
    return TesmoJniPointer(copy);
}

void TesmoJniDestruct(JNIEnv *env, jlong pointer, const TesmoJniKind &kind)
{
    ZelSharedPtr *handle = TesmoJniHandle(pointer);
    if (handle == nullptr) return;
    if (!kind.ownedHandles) {
        // The peer goes first: its word is reached through the handle, which must still be
        // constructed.
        TesmoJniDropPeer(env, handle, kind);
        ZelSharedPtrDestruct(handle);
        TesmoJniHandleFree(handle);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(PeerLock());
        auto peer = static_cast<jweak>(kind.getUserData(handle));
        jweak owner = reinterpret_cast<OwnedHandle *>(handle)->owner;
        // A collected object compares equal to null. With wrappers A (the peer) and B on one
        // object, destructing B finds a live peer that is not B and leaves the word, while
        // destructing A clears it. Peer and owner are separate weak references even when they name
        // the same object, so each is deleted on its own.
        if (peer != nullptr && (env->IsSameObject(peer, nullptr) || env->IsSameObject(peer, owner))) {
            kind.setUserData(handle, nullptr);
            env->DeleteWeakGlobalRef(peer);
        }
    }
    ZelSharedPtrDestruct(handle);
    TesmoJniOwnedHandleFree(env, handle);
}

jobject TesmoJniObjectOut(JNIEnv *env, const ZelSharedPtr *object, const TesmoJniKind &kind)
{
    if (object == nullptr) return nullptr;
    if (jobject peer = TesmoJniPeer(env, object, kind)) return peer;
    jclass cls = kind.javaClass();
    jmethodID init = env->GetMethodID(cls, "<init>", "(J)V");
    if (init == nullptr) {
        TesmoJniClearException(env, "(J)V constructor");
        return nullptr;
    }
    // The wrapper receives the address of the caller's handle, which must therefore live until the
    // constructor returns. No peer lock is held here, because a constructor that calls
    // TesmoJniConstructCopy takes it.
    jobject wrapper = env->NewObject(cls, init, TesmoJniPointer(object));
    if (TesmoJniClearException(env, "(J)V constructor")) {
        TesmoJniDelete(env, wrapper);
        return nullptr;
    }
    return wrapper;
}

jobject TesmoJniListOut(JNIEnv *env, const ZelSharedPtr *elements, size_t count, const TesmoJniKind &kind)
{
    jclass cls = env->FindClass("java/util/ArrayList");
    if (cls == nullptr) {
        TesmoJniClearException(env, "java/util/ArrayList");
        return nullptr;
    }
    jmethodID init = env->GetMethodID(cls, "<init>", "()V");
    jobject list = init != nullptr ? env->NewObject(cls, init) : nullptr;
    env->DeleteLocalRef(cls);
    if (TesmoJniClearException(env, "ArrayList") || list == nullptr) {
        TesmoJniDelete(env, list);
        return nullptr;
    }
    if (!TesmoJniListAppend(env, list, elements, count, kind)) {
        env->DeleteLocalRef(list);
        return nullptr;
    }
    return list;
}

const ZelSharedPtr *TesmoJniObjectIn(JNIEnv *env, jobject object, const TesmoJniKind &kind)
{
    if (object == nullptr || !env->IsInstanceOf(object, kind.javaClass())) return nullptr;
    jmethodID getObjectPtr = env->GetMethodID(kind.javaClass(), "GetObjectPtr", "()J");
    if (getObjectPtr == nullptr) {
        TesmoJniClearException(env, "GetObjectPtr");
        return nullptr;
    }
    const jlong pointer = env->CallLongMethod(object, getObjectPtr);
    if (TesmoJniClearException(env, "GetObjectPtr")) return nullptr;
    return TesmoJniHandle(pointer);
}

void TesmoJniListHandlesIn(JNIEnv *env, jobject list, const TesmoJniKind &kind, bool (*push)(void *context, const ZelSharedPtr *handle),
                           void *context)
{
    if (list == nullptr) return;
    jclass listClass = env->GetObjectClass(list);
    jmethodID get = env->GetMethodID(listClass, "get", "(I)Ljava/lang/Object;");
    jmethodID size = get != nullptr ? env->GetMethodID(listClass, "size", "()I") : nullptr;
    env->DeleteLocalRef(listClass);
    // The lookups are chained because a failed one leaves an exception pending, and no further
    // lookup may run until it is cleared.
    jmethodID getObjectPtr = size != nullptr ? env->GetMethodID(kind.javaClass(), "GetObjectPtr", "()J") : nullptr;
    if (getObjectPtr == nullptr) {
        TesmoJniClearException(env, "list in");
        return;
    }
    // The size is read once. If a later get throws, reading stops and the handles already pushed
    // stay with the context.
    const jint n = env->CallIntMethod(list, size);
    if (TesmoJniClearException(env, "List.size")) return;
    for (jint i = 0; i < n; ++i) {
        jobject element = env->CallObjectMethod(list, get, i);
        if (TesmoJniClearException(env, "List.get")) return;
        // A foreign element has no GetObjectPtr of this kind to call: it is skipped like a null.
        if (element == nullptr || !env->IsInstanceOf(element, kind.javaClass())) {
            TesmoJniDelete(env, element);
            continue;
        }
        const jlong pointer = env->CallLongMethod(element, getObjectPtr);
        // Dropped in each round so that a long list does not fill the local reference table;
        // deleting is allowed even with an exception of GetObjectPtr pending.
        env->DeleteLocalRef(element);
        if (TesmoJniClearException(env, "GetObjectPtr")) return;
        if (pointer != 0) (void)push(context, TesmoJniHandle(pointer));
    }
}

bool TesmoJniListAppend(JNIEnv *env, jobject list, const ZelSharedPtr *handles, size_t count, const TesmoJniKind &kind)
{
    jclass cls = env->FindClass("java/util/ArrayList");
    if (cls == nullptr) {
        TesmoJniClearException(env, "java/util/ArrayList");
        return false;
    }
    jmethodID add = env->GetMethodID(cls, "add", "(Ljava/lang/Object;)Z");
    env->DeleteLocalRef(cls);
    if (add == nullptr) {
        TesmoJniClearException(env, "ArrayList.add");
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        // A wrapper that cannot be made comes back as null and is added as null, so later elements
        // keep their index: with the second of three refused, the list gains object, null, object.
        jobject element = TesmoJniObjectOut(env, &handles[i], kind);
        env->CallBooleanMethod(list, add, element);
        TesmoJniDelete(env, element);
        if (TesmoJniClearException(env, "ArrayList.add")) return false;
    }
    return true;
}

jobject TesmoJniAssign(JNIEnv *env, jlong pointer, const TesmoJniKind &kind)
{
    return TesmoJniObjectOut(env, TesmoJniHandle(pointer), kind);
}

// Converts in two passes: the first, without a buffer, counts the UTF-16 units, and the second
// writes them. Up to 128 units fit the stack buffer, while 129 take 258 bytes from the allocator.
// NewStringUTF would not do, as it expects modified UTF-8, which encodes characters beyond U+FFFF
// differently.
jstring TesmoJniStringN(JNIEnv *env, const char *text, size_t size)
{
    const size_t units = TesmoJniUtf8ToUtf16(text, size, nullptr);
    // jsize is a signed 32-bit count, so a larger number would not survive the cast below.
    if (units > static_cast<size_t>(INT32_MAX)) return nullptr;
    char16_t local[128];
    char16_t *buffer = local;
    const size_t bytes = units * sizeof(char16_t);
    if (units > sizeof local / sizeof local[0]) {
        buffer = static_cast<char16_t *>(ZelAllocatorAllocate(TesmoJniAllocator(), bytes));
        if (buffer == nullptr) return nullptr;
    }
    TesmoJniUtf8ToUtf16(text, size, buffer);
    jstring s = env->NewString(reinterpret_cast<const jchar *>(buffer), static_cast<jsize>(units));
    if (buffer != local) ZelAllocatorDeallocate(TesmoJniAllocator(), buffer, bytes);
    if (TesmoJniClearException(env, "NewString")) {
        TesmoJniDelete(env, s);
        return nullptr;
    }
    return s;
}

jstring TesmoJniString(JNIEnv *env, const char *text)
{
    return text != nullptr ? TesmoJniStringN(env, text, strlen(text)) : TesmoJniStringN(env, "", 0);
}

jstring TesmoJniZelString(JNIEnv *env, const ZelString *text)
{
    return text != nullptr ? TesmoJniStringN(env, ZelStringCStr(text), ZelStringLength(text)) : TesmoJniStringN(env, "", 0);
}

void TesmoJniHandApplicationContext(JNIEnv *env, jobject context)
{
    ZelAndroidSetJavaVm(TesmoJniGetJavaVm());
    if (ZelAndroidGetApplicationContext() != nullptr) ZelAndroidReleaseApplicationContext(env);
    if (context != nullptr) ZelAndroidSetApplicationContext(env, context);
}

jstring TesmoJniStringOrNull(JNIEnv *env, const char *text)
{
    return text != nullptr ? TesmoJniStringN(env, text, strlen(text)) : nullptr;
}

TesmoJniText::TesmoJniText(JNIEnv *env, jstring string) : allocator_(TesmoJniAllocator())
{
    static char empty[1] = {0};
    // Recorded before the early return, since null and empty strings both leave there and get()
    // has to tell them apart.
    null_ = string == nullptr;
    const jsize units = string != nullptr ? env->GetStringLength(string) : 0;
    if (units == 0) {
        text_ = empty;
        return;
    }
    char16_t local[128];
    char16_t *buffer = local;
    const size_t unitBytes = static_cast<size_t>(units) * sizeof(char16_t);
    if (static_cast<size_t>(units) > sizeof local / sizeof local[0]) {
        buffer = static_cast<char16_t *>(ZelAllocatorAllocate(allocator_, unitBytes));
        if (buffer == nullptr) return;
    }
    env->GetStringRegion(string, 0, units, reinterpret_cast<jchar *>(buffer));
    if (TesmoJniClearException(env, "GetStringRegion")) {
        if (buffer != local) ZelAllocatorDeallocate(allocator_, buffer, unitBytes);
        return;
    }
    // Units and bytes differ: one unit holding U+00E9 takes 2 bytes, so size_ becomes 2 and
    // storage_ 3 with the terminator.
    size_ = TesmoJniUtf16ToUtf8(buffer, static_cast<size_t>(units), nullptr);
    storage_ = size_ + 1;
    text_ = static_cast<char *>(ZelAllocatorAllocate(allocator_, storage_));
    if (text_ != nullptr) {
        TesmoJniUtf16ToUtf8(buffer, static_cast<size_t>(units), text_);
        text_[size_] = 0;
    } else {
        size_ = storage_ = 0;
    }
    if (buffer != local) ZelAllocatorDeallocate(allocator_, buffer, unitBytes);
}

TesmoJniText::~TesmoJniText()
{
    // storage_ is 0 for the shared empty text and for a failed one, and neither is the allocator's
    // to free.
    if (storage_ != 0) ZelAllocatorDeallocate(allocator_, text_, storage_);
}

jobject TesmoJniEnumOut(JNIEnv *env, jclass cls, const char *signature, const char *const *names, size_t count, int value)
{
    // The sign is tested before the cast, which would turn -1 into a huge index. With a count of
    // 3, values 0 to 2 pass and 3 yields null.
    if (value < 0 || static_cast<size_t>(value) >= count) return nullptr;
    jfieldID field = env->GetStaticFieldID(cls, names[value], signature);
    if (field == nullptr) {
        TesmoJniClearException(env, names[value]);
        return nullptr;
    }
    return env->GetStaticObjectField(cls, field);
}

int TesmoJniEnumIn(JNIEnv *env, jobject constant, const char *const *names, size_t count)
{
    if (constant == nullptr) return 0;
    jclass cls = env->GetObjectClass(constant);
    jmethodID toString = env->GetMethodID(cls, "toString", "()Ljava/lang/String;");
    env->DeleteLocalRef(cls);
    if (toString == nullptr) {
        TesmoJniClearException(env, "toString");
        return 0;
    }
    auto name = static_cast<jstring>(env->CallObjectMethod(constant, toString));
    if (TesmoJniClearException(env, "toString")) {
        TesmoJniDelete(env, name);
        return 0;
    }
    int value = 0;
    {
        TesmoJniText text(env, name);
        // Starts at 1 because 0 already stands for the first name and for no match: with names A,
        // B and C, the text "c" gives 2. A text without storage ends the loop at once and gives 0.
        for (size_t i = 1; i < count && text.ok(); ++i)
            if (strcasecmp(text.c_str(), names[i]) == 0) {
                value = static_cast<int>(i);
                break;
            }
    }
    TesmoJniDelete(env, name);
    return value;
}

bool TesmoJniClearException(JNIEnv *env, const char *where)
{
    if (!env->ExceptionCheck()) return false;
    env->ExceptionDescribe();
    env->ExceptionClear();
    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "Java exception in %s", where);
    return true;
}

TesmoJniEvent::TesmoJniEvent(const ZelSharedPtr *object, const TesmoJniKind &kind, TesmoJniThrown thrown) : thrown_(thrown)
{
    JavaVM *vm = TesmoJniGetJavaVm();
    if (vm == nullptr || object == nullptr) return;
    void *env = nullptr;
    const jint got = vm->GetEnv(&env, JNI_VERSION_1_6);
    if (got == JNI_EDETACHED) {
        if (vm->AttachCurrentThread(&env, nullptr) != JNI_OK) return;
        // Tells the destructor to detach. A thread that already had an environment stays attached,
        // since Java frames may still be running on it.
        attached_ = true;
    } else if (got != JNI_OK) {
        return;
    }
    env_ = static_cast<JNIEnv *>(env);
    // A Java thread that returns to Java with an exception of an earlier event: nothing may be
    // called before it is handled there.
    if (env_->ExceptionCheck()) return;
    peer_ = TesmoJniPeer(env_, object, kind);
    // The cached class is needed because FindClass on a thread attached from native code searches
    // the system loader, which does not know the application's classes.
    class_ = kind.javaClass();
}

TesmoJniEvent::~TesmoJniEvent()
{
    // Must precede the detach, after which env_ is no longer valid.
    if (peer_ != nullptr) env_->DeleteLocalRef(peer_);
    if (attached_) TesmoJniGetJavaVm()->DetachCurrentThread();
}

// The variadic arguments go to JNI unchecked, so their number and types must match the signature.
// Dispatch is virtual: a subclass's override runs although the method is looked up on the kind's
// class.
void TesmoJniEvent::Call(const char *method, const char *signature, ...)
{
    if (peer_ == nullptr) return;
    jmethodID id = env_->GetMethodID(class_, method, signature);
    if (id == nullptr) {
        TesmoJniClearException(env_, method);
        return;
    }
    va_list args;
    va_start(args, signature);
    env_->CallVoidMethodV(peer_, id, args);
    va_end(args);
    // A thread attached here has no Java caller to take the exception, so that case falls through
    // to the clearing below. Once the peer is nulled, env() answers null and later calls on this
    // event return at once.
    if (thrown_ == TesmoJniThrown::kLeaveToJava && !attached_ && env_->ExceptionCheck()) {
        // The Java caller below this native frame gets the exception; the peer's reference is
        // still deleted (allowed with an exception pending) and nothing else is called.
        env_->DeleteLocalRef(peer_);
        peer_ = nullptr;
        return;
    }
    TesmoJniClearException(env_, method);
}
