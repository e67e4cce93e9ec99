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

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public String GetName() {
        long p = handle.get();
        return p != 0 ? GetNameNative(p) : null;
    }

    public String GetUserId() {
        long p = handle.get();
        return p != 0 ? GetUserIdNative(p) : null;
    }

    public boolean IsHidden() {
        long p = handle.get();
        return p != 0 && IsHiddenNative(p);
    }

    public boolean IsLocal() {
        long p = handle.get();
        return p != 0 && IsLocalNative(p);
    }

    public boolean IsRecording() {
        long p = handle.get();
        return p != 0 && IsRecordingNative(p);
    }

    public boolean IsSelectable() {
        long p = handle.get();
        return p != 0 && IsSelectableNative(p);
    }

    /** The participant's contact as its signalling named it, or null without one. */
    public TesmoContact GetContact() {
        long p = handle.get();
        return p != 0 ? GetContactNative(p) : null;
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native String GetIdNative(long participant);
    private native String GetNameNative(long participant);
    private native String GetUserIdNative(long participant);
    private native boolean IsHiddenNative(long participant);
    private native boolean IsLocalNative(long participant);
    private native boolean IsRecordingNative(long participant);
    private native boolean IsSelectableNative(long participant);
    private native TesmoContact GetContactNative(long participant);
}
