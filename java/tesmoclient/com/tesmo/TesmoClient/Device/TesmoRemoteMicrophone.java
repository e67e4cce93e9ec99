package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;

/** A microphone of another participant. Java objects of it come from the library. */
public class TesmoRemoteMicrophone {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoRemoteMicrophone(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoRemoteMicrophone::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    public boolean AddToLocalSpeaker(TesmoLocalSpeaker speaker, TesmoRemoteMicrophoneMode mode) {
        long p = handle.get();
        return p != 0 && AddToLocalSpeakerNative(p, speaker, mode);
    }

    public String GetId() {
        long p = handle.get();
        return p != 0 ? GetIdNative(p) : null;
    }

    public String GetName() {
        long p = handle.get();
        return p != 0 ? GetNameNative(p) : null;
    }

    public TesmoDevice.TesmoDeviceAudioSignalType GetSignalType() {
        long p = handle.get();
        return p != 0 ? GetSignalTypeNative(p) : null;
    }

    public boolean RemoveFromLocalSpeaker(TesmoLocalSpeaker speaker) {
        long p = handle.get();
        return p != 0 && RemoveFromLocalSpeakerNative(p, speaker);
    }

    public enum TesmoRemoteMicrophoneMode {
        TESMO_REMOTEMICROPHONEMODE_Dynamic,
        TESMO_REMOTEMICROPHONEMODE_Static
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native boolean AddToLocalSpeakerNative(long pointer, TesmoLocalSpeaker speaker, TesmoRemoteMicrophoneMode mode);
    private native String GetIdNative(long pointer);
    private native String GetNameNative(long pointer);
    private native TesmoDevice.TesmoDeviceAudioSignalType GetSignalTypeNative(long pointer);
    private native boolean RemoveFromLocalSpeakerNative(long pointer, TesmoLocalSpeaker speaker);
}
