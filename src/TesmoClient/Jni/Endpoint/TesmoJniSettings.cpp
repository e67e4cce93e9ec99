// The natives of com.tesmo.TesmoClient.Endpoint.TesmoEndpoint that set what the endpoint logs to
// and tells of itself: its file and console loggers, the debug log server, the compression of its
// log files, its mode, pool, application tag and location. Each returns the endpoint's answer.
#include "com_tesmo_TesmoClient_Endpoint_TesmoEndpoint.h"

#include "TesmoClient/Jni/Endpoint/TesmoJniEndpointEnums.h"
#include "TesmoClient/Jni/TesmoJni.h"
#include "TesmoClient/Jni/TesmoJniKinds.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoEndpointSettings.h"

// Passes Java's logging, debug, mode, pool, tag and location settings to the endpoint's C
// functions, finding the endpoint from the native pointer through TesmoJniHandle. Java strings are
// held in scoped wrappers whose ok() is checked before use, so a string that could not be stored
// gives false and the endpoint is not called. The filter and level setters share WithText and
// WithTwoTexts for that check. Control runs back towards Java in one place: CompressLogsNative
// hands this function to the endpoint as its callback.
void TesmoEndpointJniOnLogCompressionComplete_(TesmoEndpoint *endpoint, const char *name, TesmoEndpointLogCompressionResult result);

namespace {


// A text argument the endpoint reads as "leave it" when null; false when its storage is refused.
template <typename Operation>
jboolean WithText(JNIEnv *env, jstring string, Operation &&operation)
{
    // The wrapper is a local of this function, so it outlives the operation's call, and the
    // pointer lent by get() can be used throughout it.
    TesmoJniText text(env, string);
    // A null string and a refused one part ways here: null passes ok() and reaches the operation
    // as null, while refused storage ends in false before the operation runs.
    return text.ok() ? TesmoJniBoolean(operation(text.get())) : JNI_FALSE;
}

// The two-string form of WithText. Both strings are converted before either is tested, and the
// operation runs only when both are usable, so a level is not applied without its category.
template <typename Operation>
jboolean WithTwoTexts(JNIEnv *env, jstring first, jstring second, Operation &&operation)
{
    TesmoJniText a(env, first), b(env, second);
    return a.ok() && b.ok() ? TesmoJniBoolean(operation(a.get(), b.get())) : JNI_FALSE;
}

} // namespace

// The compression's outcome on the endpoint's peer (the endpoint reports it before CompressLogs
// returns, on the Java thread that asked); nothing is called without a live peer.
void TesmoEndpointJniOnLogCompressionComplete_(TesmoEndpoint *endpoint, const char *name, TesmoEndpointLogCompressionResult result)
{
    // The callback runs inside Java's own call to CompressLogsNative, so there is a Java caller
    // above it to receive an exception left pending.
    TesmoJniEvent event(endpoint, kTesmoJniEndpoint, TesmoJniThrown::kLeaveToJava);
    JNIEnv *env = event.env();
    // Returning here, before the string and the constant are made, leaves no references to
    // release.
    if (env == nullptr) return;
    jstring text = TesmoJniString(env, name);
    jobject constant = TesmoEndpointLogCompressionResultToJava_(env, result);
    // The descriptor must match the Java method exactly, with $ marking the nested enum class, and
    // the two arguments follow in the same order. The compiler checks none of this, so a change to
    // the Java signature has to be repeated here.
    event.Call("OnLogCompressionComplete",
               "(Ljava/lang/String;Lcom/tesmo/TesmoClient/Endpoint/TesmoEndpoint$TesmoEndpointLogCompressionResult;)V", text, constant);
    // Local references would otherwise last until the surrounding native call returns to Java, so
    // they are released as soon as the event has been delivered.
    TesmoJniDelete(env, constant);
    TesmoJniDelete(env, text);
}

extern "C" {

// False when a file logger is already on; an empty name lets the endpoint choose its file.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_EnableFileLoggerNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                jstring fileName, jstring filter)
{
    TesmoJniText name(env, fileName), f(env, filter);
    if (!name.ok() || !f.ok()) return JNI_FALSE;
    // The filter goes in through get(), which keeps a null string null as in WithText, while the
    // name goes in through c_str().
    return TesmoEndpointEnableFileLogger(TesmoJniHandle(pointer), name.c_str(), f.get()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetFileLoggerFilterNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                   jstring filter)
{
    // The lambda captures by reference, which holds because WithText runs it before returning and
    // does not store it.
    return WithText(env, filter, [&](const char *f) { return TesmoEndpointSetFileLoggerFilter(TesmoJniHandle(pointer), f); });
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetFileLoggerLevelAndCategoryNative(
    JNIEnv *env, jobject, jlong pointer, jstring level, jstring category, jboolean on)
{
    return WithTwoTexts(env, level, category, [&](const char *l, const char *c) {
        // The flag is normalised to 1 or 0, so another nonzero jboolean does not reach the
        // endpoint as it stands.
        return TesmoEndpointSetFileLoggerLevelAndCategory(TesmoJniHandle(pointer), l, c, on ? 1 : 0);
    });
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetConsoleLoggerFilterNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                      jstring filter)
{
    return WithText(env, filter, [&](const char *f) { return TesmoEndpointSetConsoleLoggerFilter(TesmoJniHandle(pointer), f); });
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetConsoleLoggerLevelAndCategoryNative(
    JNIEnv *env, jobject, jlong pointer, jstring level, jstring category, jboolean on)
{
    return WithTwoTexts(env, level, category, [&](const char *l, const char *c) {
        return TesmoEndpointSetConsoleLoggerLevelAndCategory(TesmoJniHandle(pointer), l, c, on ? 1 : 0);
    });
}

// A port outside 0..65535 is refused here: cutting it to 16 bits would open another one.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_EnableDebugNative(JNIEnv *env, jobject, jlong pointer, jint port,
                                                                                           jstring filter)
{
    // For example, 65537 would become port 1 after the cast below. Port 0 is let through, and a
    // refused port returns before the filter is converted.
    if (port < 0 || port > 65535) return JNI_FALSE;
    return WithText(env, filter,
                    [&](const char *f) { return TesmoEndpointEnableDebug(TesmoJniHandle(pointer), static_cast<ZelUint16>(port), f); });
}

JNIEXPORT void JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_DisableDebugNative(JNIEnv *, jobject, jlong pointer)
{
    // Nothing is returned, so Java has to ask IsDebugEnabledNative to learn the state afterwards.
    TesmoEndpointDisableDebug(TesmoJniHandle(pointer));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_IsDebugEnabledNative(JNIEnv *, jobject, jlong pointer)
{
    return TesmoJniBoolean(TesmoEndpointIsDebugEnabled(TesmoJniHandle(pointer)));
}

JNIEXPORT jstring JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_GetDebugTokenNative(JNIEnv *env, jobject, jlong pointer)
{
    return TesmoJniStringOrNull(env, TesmoEndpointGetDebugToken(TesmoJniHandle(pointer)));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetDebugFilterNative(JNIEnv *env, jobject, jlong pointer,
                                                                                              jstring filter)
{
    return WithText(env, filter, [&](const char *f) { return TesmoEndpointSetDebugFilter(TesmoJniHandle(pointer), f); });
}

// The outcome reaches "OnLogCompressionComplete" before this returns; false, and no call,
// without a file logger.
JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_CompressLogsNative(JNIEnv *env, jobject, jlong pointer,
                                                                                            jstring fileName)
{
    TesmoJniText name(env, fileName);
    if (!name.ok()) return JNI_FALSE;
    // The returned flag and the compression result are separate answers: the result arrives
    // through the callback alone. The name is a local that lives past this call, and so past the
    // callback as well.
    return TesmoJniBoolean(TesmoEndpointCompressLogs(TesmoJniHandle(pointer), name.c_str(), TesmoEndpointJniOnLogCompressionComplete_));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetModeNative(JNIEnv *env, jobject, jlong pointer, jobject mode)
{
    // The Java constant is turned into a number by TesmoEndpointModeFromJava_ and cast afterwards,
    // so a new mode has to be known to that converter too.
    return TesmoJniBoolean(TesmoEndpointSetMode(TesmoJniHandle(pointer), static_cast<TesmoEndpointMode>(TesmoEndpointModeFromJava_(env, mode))));
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetPoolIdNative(JNIEnv *env, jobject, jlong pointer, jstring poolId)
{
    // The pool id crosses as a library string, not as C text, hence the other wrapper; the ok()
    // rule is the same.
    TesmoJniZelText id(env, poolId);
    return id.ok() ? TesmoJniBoolean(TesmoEndpointSetPoolId(TesmoJniHandle(pointer), id.get())) : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetApplicationTagNative(JNIEnv *env, jobject, jlong pointer,
                                                                                                 jstring tag)
{
    TesmoJniText text(env, tag);
    // The && keeps the endpoint from being called with a tag that could not be stored. Java gets
    // the same false for that and for the endpoint's own refusal.
    return text.ok() && TesmoEndpointSetApplicationTag(TesmoJniHandle(pointer), text.c_str()) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_tesmo_TesmoClient_Endpoint_TesmoEndpoint_SetLocationNative(JNIEnv *, jobject, jlong pointer,
                                                                                           jdouble latitude, jdouble longitude)
{
    // Both values are doubles, so the compiler would not notice them swapped; latitude comes first
    // throughout.
    return TesmoEndpointSetLocation(TesmoJniHandle(pointer), latitude, longitude) ? JNI_TRUE : JNI_FALSE;
}

} // extern "C"
