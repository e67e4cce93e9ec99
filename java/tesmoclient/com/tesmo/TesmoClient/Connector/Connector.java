package com.tesmo.TesmoClient.Connector;

/** What an application does around its connectors: bring the library up and down, hand it the
 *  application's context, and set experimental options. */
public final class Connector {
    private Connector() {}

    /** Counted: each call needs one {@link #Uninitialize()}. False when the library cannot start. */
    public static boolean Initialize() {
        return InitializeNative();
    }

    public static void Uninitialize() {
        UninitializeNative();
    }

    public static boolean SetExperimentalOptions(String options) {
        return SetExperimentalOptionsNative(options);
    }

    /** The context the library reaches the platform through; each call replaces the last. */
    public static void SetApplicationUIContext(Object context) {
        SetApplicationUIContextNative(context);
    }

    private static native boolean InitializeNative();
    private static native void UninitializeNative();
    private static native boolean SetExperimentalOptionsNative(String options);
    private static native void SetApplicationUIContextNative(Object context);
}
