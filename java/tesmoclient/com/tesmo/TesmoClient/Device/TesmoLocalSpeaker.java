package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;

/** A speaker of this device. Java objects of it come from the library. */
public class TesmoLocalSpeaker {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoLocalSpeaker(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoLocalSpeaker::DestructNative);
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

    public int GetVolume() {
        long p = handle.get();
        return p != 0 ? GetVolumeNative(p) : 0;
    }

    public boolean IsPaused() {
        long p = handle.get();
        return p != 0 && IsPausedNative(p);
    }

    public void Pause() {
        long p = handle.get();
        if (p != 0) PauseNative(p);
    }

    public void Resume() {
        long p = handle.get();
        if (p != 0) ResumeNative(p);
    }

    public void StopSound() {
        long p = handle.get();
        if (p != 0) StopSoundNative(p);
    }

    public void PlayTone(char tone) {
        long p = handle.get();
        if (p != 0) PlayToneNative(p, tone);
    }

    public void SetVolume(int volume) {
        long p = handle.get();
        if (p != 0) SetVolumeNative(p, volume);
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native String GetIdNative(long pointer);
    private native String GetNameNative(long pointer);
    private native int GetVolumeNative(long pointer);
    private native boolean IsPausedNative(long pointer);
    private native void PauseNative(long pointer);
    private native void ResumeNative(long pointer);
    private native void StopSoundNative(long pointer);
    private native void PlayToneNative(long pointer, char tone);
    private native void SetVolumeNative(long pointer, int volume);
}
