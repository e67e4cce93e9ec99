package com.tesmo.TesmoClient.Endpoint;

/** The library-wide calls of an application that uses endpoints: bring the library up and down,
 *  its version texts, experimental options and the application's context. */
public final class Endpoint {
    private Endpoint() {}

    /** Counted: each successful call needs one {@link #Uninitialize()}. */
    public static boolean Initialize() {
        return InitializeNative();
    }

    public static void Uninitialize() {
        UninitializeNative();
    }

    /** "" while the library is not initialised. */
    public static String GetVersion() {
        return GetVersionNative();
    }

    public static String GetBuildTag() {
        return GetBuildTagNative();
    }

    /** The options as JSON (percent-encoding allowed); false, the options unchanged, otherwise. */
    public static boolean SetExperimentalOptions(String options) {
        return SetExperimentalOptionsNative(options);
    }

    /** The context (an activity) the library reaches the platform through; each call replaces
     *  the last, null leaves none. */
    public static void SetApplicationUIContext(Object context) {
        SetApplicationUIContextNative(context);
    }

    private static native boolean InitializeNative();
    private static native void UninitializeNative();
    private static native String GetVersionNative();
    private static native String GetBuildTagNative();
    private static native boolean SetExperimentalOptionsNative(String options);
    private static native void SetApplicationUIContextNative(Object context);
}
