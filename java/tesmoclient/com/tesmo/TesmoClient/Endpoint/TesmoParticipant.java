package com.tesmo.TesmoClient.Endpoint;

/** A participant of a room or call; Java objects of it come from the library. */
public class TesmoParticipant {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoParticipant(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoParticipant::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
}
