package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;

/** A microphone of this device. Java objects of it come from the library. */
public class TesmoLocalMicrophone {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoLocalMicrophone(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoLocalMicrophone::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    public boolean AddToLocalSpeaker(TesmoLocalSpeaker speaker) {
        long p = handle.get();
        return p != 0 && AddToLocalSpeakerNative(p, speaker);
    }

    public boolean RemoveFromLocalSpeaker(TesmoLocalSpeaker speaker) {
        long p = handle.get();
        return p != 0 && RemoveFromLocalSpeakerNative(p, speaker);
    }

    public boolean AddToRemoteSpeaker(TesmoRemoteSpeaker speaker) {
        long p = handle.get();
        return p != 0 && AddToRemoteSpeakerNative(p, speaker);
    }

    public boolean RemoveFromRemoteSpeaker(TesmoRemoteSpeaker speaker) {
        long p = handle.get();
        return p != 0 && RemoveFromRemoteSpeakerNative(p, speaker);
    }

    public boolean DisableDebugRecording() {
        long p = handle.get();
        return p != 0 && DisableDebugRecordingNative(p);
    }

    public boolean EnableDebugRecording(String directory) {
        long p = handle.get();
        return p != 0 && EnableDebugRecordingNative(p, directory);
    }

    public boolean GetAutoGain() {
        long p = handle.get();
        return p != 0 && GetAutoGainNative(p);
    }

    public boolean GetVoiceProcessing() {
        long p = handle.get();
        return p != 0 && GetVoiceProcessingNative(p);
    }

    public boolean IsDebugRecordingEnabled() {
        long p = handle.get();
        return p != 0 && IsDebugRecordingEnabledNative(p);
    }

    public boolean IsPaused() {
        long p = handle.get();
        return p != 0 && IsPausedNative(p);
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

    public int GetVolume() {
        long p = handle.get();
        return p != 0 ? GetVolumeNative(p) : 0;
    }

    public void HideDebugDialog() {
        long p = handle.get();
        if (p != 0) HideDebugDialogNative(p);
    }

    public void ShowDebugDialog() {
        long p = handle.get();
        if (p != 0) ShowDebugDialogNative(p);
    }

    public boolean Pause() {
        long p = handle.get();
        return p != 0 && PauseNative(p);
    }

    public boolean Resume() {
        long p = handle.get();
        return p != 0 && ResumeNative(p);
    }

    public void PlayTone(char tone) {
        long p = handle.get();
        if (p != 0) PlayToneNative(p, tone);
    }

    public boolean SetAutoGain(boolean on) {
        long p = handle.get();
        return p != 0 && SetAutoGainNative(p, on);
    }

    public boolean SetVoiceProcessing(boolean on) {
        long p = handle.get();
        return p != 0 && SetVoiceProcessingNative(p, on);
    }

    public boolean SetEchoCancellation(TesmoLocalSpeaker speaker, boolean on) {
        long p = handle.get();
        return p != 0 && SetEchoCancellationNative(p, speaker, on);
    }

    public boolean SetSignalType(TesmoDevice.TesmoDeviceAudioSignalType type) {
        long p = handle.get();
        return p != 0 && SetSignalTypeNative(p, type);
    }

    public void SetVolume(int volume) {
        long p = handle.get();
        if (p != 0) SetVolumeNative(p, volume);
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native boolean AddToLocalSpeakerNative(long pointer, TesmoLocalSpeaker speaker);
    private native boolean RemoveFromLocalSpeakerNative(long pointer, TesmoLocalSpeaker speaker);
    private native boolean AddToRemoteSpeakerNative(long pointer, TesmoRemoteSpeaker speaker);
    private native boolean RemoveFromRemoteSpeakerNative(long pointer, TesmoRemoteSpeaker speaker);
    private native boolean DisableDebugRecordingNative(long pointer);
    private native boolean EnableDebugRecordingNative(long pointer, String directory);
    private native boolean GetAutoGainNative(long pointer);
    private native boolean GetVoiceProcessingNative(long pointer);
    private native boolean IsDebugRecordingEnabledNative(long pointer);
    private native boolean IsPausedNative(long pointer);
    private native String GetIdNative(long pointer);
    private native String GetNameNative(long pointer);
    private native TesmoDevice.TesmoDeviceAudioSignalType GetSignalTypeNative(long pointer);
    private native int GetVolumeNative(long pointer);
    private native void HideDebugDialogNative(long pointer);
    private native void ShowDebugDialogNative(long pointer);
    private native boolean PauseNative(long pointer);
    private native boolean ResumeNative(long pointer);
    private native void PlayToneNative(long pointer, char tone);
    private native boolean SetAutoGainNative(long pointer, boolean on);
    private native boolean SetVoiceProcessingNative(long pointer, boolean on);
    private native boolean SetEchoCancellationNative(long pointer, TesmoLocalSpeaker speaker, boolean on);
    private native boolean SetSignalTypeNative(long pointer, TesmoDevice.TesmoDeviceAudioSignalType type);
    private native void SetVolumeNative(long pointer, int volume);
}
