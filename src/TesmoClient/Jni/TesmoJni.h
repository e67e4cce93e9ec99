// What every native and listener trampoline does alike: native pointers, Java peers held as
// weak global references in an object's user-data word, strings, enumeration constants, and the
// attach-call-detach of an event raised on any thread. Internal; holds no state but the peer
// word's lock and a per-thread allocator seam for tests.
#ifndef TESMO_CLIENT_JNI_TESMO_JNI_H
#define TESMO_CLIENT_JNI_TESMO_JNI_H

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "Os/ZelAllocator.h"
#include "Os/ZelSharedPtr.h"
#include "Utils/ZelString.h"
#include "TesmoClient/Jni/TesmoJniClassCache.h"

// The allocator of handle copies and temporary texts: the process-wide default, unless a test
// gave the calling thread another.
ZelAllocator *TesmoJniAllocator();
void TesmoJniSetThreadAllocator_(ZelAllocator *allocator);

// Native pointers cross as all of their bits.
inline ZelSharedPtr *TesmoJniHandle(jlong pointer) { return reinterpret_cast<ZelSharedPtr *>(static_cast<intptr_t>(pointer)); }
inline jlong TesmoJniPointer(const ZelSharedPtr *handle) { return static_cast<jlong>(reinterpret_cast<intptr_t>(handle)); }
// A result or flag of the C API as Java's boolean.
inline jboolean TesmoJniBoolean(ZelBool value) { return value ? JNI_TRUE : JNI_FALSE; }
// The type signatures of the Java classes that fields and lists of texts are made of.
constexpr char kTesmoJniStringSignature[] = "Ljava/lang/String;";
constexpr char kTesmoJniListSignature[] = "Ljava/util/ArrayList;";

// One kind of public object as the binding sees it: its user-data word and its cached class.
// Its handle copies either release the peer word whenever one goes, or (ownedHandles) record
// the Java object that owns each copy, so that releasing a copy clears the word only when it
// holds that object or a collected one: a live peer keeps its events.
struct TesmoJniKind {
    void *(*getUserData)(const ZelSharedPtr *object);
    void (*setUserData)(ZelSharedPtr *object, void *userData);
    jclass (*javaClass)();
    bool ownedHandles;
};

// A new local reference to the object's live peer, or null (no peer, or collected).
jobject TesmoJniPeer(JNIEnv *env, const ZelSharedPtr *object, const TesmoJniKind &kind);
// The receiver becomes the peer unless the object has one; false when no reference can be made.
void TesmoJniAdoptPeer(JNIEnv *env, ZelSharedPtr *object, jobject receiver, const TesmoJniKind &kind);
// The object's peer reference deleted and its word cleared.
void TesmoJniDropPeer(JNIEnv *env, ZelSharedPtr *object, const TesmoJniKind &kind);

// The lifecycle natives: a handle copy of its own (0 when storage is refused), its release, and
// the Java object of a handle (null for 0; the live peer; else a new "(J)V" wrapper).
jlong TesmoJniConstructCopy(JNIEnv *env, jobject receiver, jlong other, const TesmoJniKind &kind);
void TesmoJniDestruct(JNIEnv *env, jlong pointer, const TesmoJniKind &kind);
jobject TesmoJniAssign(JNIEnv *env, jlong pointer, const TesmoJniKind &kind);
// Storage for one handle from the binding's allocator, and its return.
ZelSharedPtr *TesmoJniHandleAllocate();
void TesmoJniHandleFree(ZelSharedPtr *handle);
// The same for a kind of owned handles: the storage also keeps a weak reference to its owner
// (null when either cannot be made). The handle inside is not constructed.
ZelSharedPtr *TesmoJniOwnedHandleAllocate(JNIEnv *env, jobject owner);
void TesmoJniOwnedHandleFree(JNIEnv *env, ZelSharedPtr *handle);

// The peer rule for an event argument: null for null, the live peer, or a new wrapper given
// the handle's address for its own copy.
jobject TesmoJniObjectOut(JNIEnv *env, const ZelSharedPtr *object, const TesmoJniKind &kind);

// A new java.util.ArrayList of the objects by the peer rule, in order (an empty list for none);
// null when the list cannot be made.
jobject TesmoJniListOut(JNIEnv *env, const ZelSharedPtr *elements, size_t count, const TesmoJniKind &kind);

// The handle behind an object argument (its GetObjectPtr, looked up on the kind's class): null for
// null, for an object of another class and for one whose handle is gone.
const ZelSharedPtr *TesmoJniObjectIn(JNIEnv *env, jobject object, const TesmoJniKind &kind);

// A list argument read in: for each non-null element, the handle behind its GetObjectPtr (looked
// up on the kind's class) handed to push, which keeps a copy (an element it cannot keep is left
// out). Elements whose pointer is 0 are skipped.
void TesmoJniListHandlesIn(JNIEnv *env, jobject list, const TesmoJniKind &kind, bool (*push)(void *context, const ZelSharedPtr *handle),
                           void *context);
// Adds to the given list, in order, the object of each handle by the peer rule; false when the
// list refuses one (the rest are then not added).
bool TesmoJniListAppend(JNIEnv *env, jobject list, const ZelSharedPtr *handles, size_t count, const TesmoJniKind &kind);

// A Java string of UTF-8 text: "" for null; TesmoJniStringOrNull keeps null as null. Invalid
// bytes become U+FFFD. Null when the virtual machine or the allocator refuses.
jstring TesmoJniString(JNIEnv *env, const char *text);
jstring TesmoJniStringN(JNIEnv *env, const char *text, size_t size);
jstring TesmoJniStringOrNull(JNIEnv *env, const char *text);

// The UTF-8 text of a Java string for the span of a native: "" for a null string. ok() is
// false when its storage was refused.
class TesmoJniText {
public:
    TesmoJniText(JNIEnv *env, jstring string);
    ~TesmoJniText();
    TesmoJniText(const TesmoJniText &) = delete;
    TesmoJniText &operator=(const TesmoJniText &) = delete;
    bool ok() const { return text_ != nullptr; }
    const char *c_str() const { return text_ != nullptr ? text_ : ""; }
    // The text, or null for a null string (where the API reads null as "leave it" or "none").
    const char *get() const { return null_ ? nullptr : c_str(); }
    size_t size() const { return size_; }

private:
    ZelAllocator *allocator_; // the text goes back where it came from
    char *text_ = nullptr;
    size_t size_ = 0;
    size_t storage_ = 0;
    bool null_ = false;
};

// A library string of a Java string's text for the span of a native; ok() is false when its
// storage was refused.
class TesmoJniZelText {
public:
    TesmoJniZelText(JNIEnv *env, jstring string) : text_(env, string)
    {
        ok_ = text_.ok() && ZelStringConstructCStrLen(&string_, text_.c_str(), static_cast<ZelUint>(text_.size()), TesmoJniAllocator()) != nullptr;
    }
    ~TesmoJniZelText()
    {
        if (ok_) ZelStringDestruct(&string_);
    }
    TesmoJniZelText(const TesmoJniZelText &) = delete;
    TesmoJniZelText &operator=(const TesmoJniZelText &) = delete;
    bool ok() const { return ok_; }
    const ZelString *get() const { return &string_; }

private:
    TesmoJniText text_;
    ZelString string_{};
    bool ok_ = false;
};

// A Java string of a library string's text: "" for null or a string without a buffer.
jstring TesmoJniZelString(JNIEnv *env, const ZelString *text);

// The application's context handed to the runtime base's Android layer (with the VM of the
// class cache), replacing the one it held; null leaves none.
void TesmoJniHandApplicationContext(JNIEnv *env, jobject context);

// The constant of a native enumeration value: names[value] read as a static field of the
// class; null for a value outside the table.
jobject TesmoJniEnumOut(JNIEnv *env, jclass cls, const char *signature, const char *const *names, size_t count, int value);
// A constant passed in as a direct argument: its name against names[1..], ignoring case; 0 for
// null, for no match and for the first name.
int TesmoJniEnumIn(JNIEnv *env, jobject constant, const char *const *names, size_t count);

// Reports and clears a pending Java exception; true when there was one.
bool TesmoJniClearException(JNIEnv *env, const char *where);

// What an event does with an exception its Java method threw.
enum class TesmoJniThrown {
    kClear,         // described and cleared on every thread: the next event is delivered
    kLeaveToJava,   // described and cleared on a thread the event attached; on a Java thread it
                    // stays pending for the Java caller, and the event calls nothing more
};

// One event on any thread: the thread attached when it was not (and detached at the end), the
// peer of the raising object read once. Call() looks the listener method up on the kind's
// class and calls it on the peer. An event that finds an exception pending on its Java thread
// is dropped (no JNI call is allowed then).
class TesmoJniEvent {
public:
    TesmoJniEvent(const ZelSharedPtr *object, const TesmoJniKind &kind, TesmoJniThrown thrown = TesmoJniThrown::kClear);
    ~TesmoJniEvent();
    TesmoJniEvent(const TesmoJniEvent &) = delete;
    TesmoJniEvent &operator=(const TesmoJniEvent &) = delete;
    // Null when there is nobody to call: the event is then dropped.
    JNIEnv *env() const { return peer_ != nullptr ? env_ : nullptr; }
    void Call(const char *method, const char *signature, ...);

private:
    JNIEnv *env_ = nullptr;
    bool attached_ = false;
    TesmoJniThrown thrown_;
    jobject peer_ = nullptr;
    jclass class_ = nullptr;
};

// Deletes a local reference made for an event argument (null is fine).
inline void TesmoJniDelete(JNIEnv *env, jobject local)
{
    if (local != nullptr) env->DeleteLocalRef(local);
}

#endif
