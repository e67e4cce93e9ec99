// The natives of com.tesmo.TesmoClient.TesmoNetworkInterface: its lifecycle and its getters.
#include "com_tesmo_TesmoClient_TesmoNetworkInterface.h"

#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoNetworkInterface.h"

namespace {

// Gives the getters a read-only view of the handle; construction, destruction and assignment pass
// the raw number on instead.
const TesmoNetworkInterface *Interface(jlong pointer) { return TesmoJniHandle(pointer); }

// Passes the length along with the characters, so the end of the text does not depend on finding a
// terminator.
jstring Text(JNIEnv *env, const ZelString *s) { return TesmoJniStringN(env, ZelStringCStr(s), ZelStringLength(s)); }

} // namespace

extern "C" {

// An instance method on the Java side, hence the object parameter: the helper gets both the new
// wrapper and the handle to copy from. The other natives here are static and receive their handle
// as an argument. The exported name spells out the Java package, class and method, so renaming any
// of them must be matched here.
JNIEXPORT jlong JNICALL Java_com_tesmo_TesmoClient_TesmoNetworkInterface_ConstructCopyNative(JNIEnv *env, jobject self, jlong other)
{
    return TesmoJniConstructCopy(env, self, other, kTesmoJniNetworkInterface);
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_TesmoNetworkInterface_DestructNative(JNIEnv *env, jclass, jlong pointer)
{
    TesmoJniDestruct(env, pointer, kTesmoJniNetworkInterface);
}

JNIEXPORT jobject JNICALL Java_com_tesmo_TesmoClient_TesmoNetworkInterface_AssignNative(JNIEnv *env, jclass, jlong pointer)
{
    return TesmoJniAssign(env, pointer, kTesmoJniNetworkInterface);
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_TesmoNetworkInterface_GetNameNative(JNIEnv *env, jclass, jlong pointer)
{
    return Text(env, TesmoNetworkInterfaceGetName(Interface(pointer)));
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_TesmoNetworkInterface_GetAddressNative(JNIEnv *env, jclass, jlong pointer)
{
    return Text(env, TesmoNetworkInterfaceGetAddress(Interface(pointer)));
}

JNIEXPORT jobject JNICALL Java_com_tesmo_TesmoClient_TesmoNetworkInterface_GetFamilyNative(JNIEnv *env, jclass, jlong pointer)
{
    // The native value becomes a Java constant through the family table, so IPV4, at position 1,
    // is what a value of 1 stands for.
    return TesmoJniNetworkInterfaceFamilyOut(env, TesmoNetworkInterfaceGetFamily(Interface(pointer)));
}

JNIEXPORT jobject JNICALL Java_com_tesmo_TesmoClient_TesmoNetworkInterface_GetStateNative(JNIEnv *env, jclass, jlong pointer)
{
    return TesmoJniNetworkInterfaceStateOut(env, TesmoNetworkInterfaceGetState(Interface(pointer)));
}

JNIEXPORT jobject JNICALL Java_com_tesmo_TesmoClient_TesmoNetworkInterface_GetTypeNative(JNIEnv *env, jclass, jlong pointer)
{
    return TesmoJniNetworkInterfaceTypeOut(env, TesmoNetworkInterfaceGetType(Interface(pointer)));
}

} // extern "C"
