package com.tesmo.TesmoClient.Device;

import com.tesmo.TesmoClient.Endpoint.TesmoEndpoint;
import com.tesmo.TesmoClient.Endpoint.TesmoNativeHandle;

/** Reports cameras, microphones and speakers that the application itself manages to an endpoint. Java objects of it come from the library. */
public class TesmoVirtualDeviceManager {

    private final TesmoNativeHandle handle;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoVirtualDeviceManager(long other) {
        handle = new TesmoNativeHandle(this, ConstructCopyNative(other), TesmoVirtualDeviceManager::DestructNative);
    }

    public long GetObjectPtr() {
        return handle.get();
    }

    /** Gives this object's handle back now instead of when it is collected. */
    public void destroy() {
        handle.release();
    }

    public boolean LocalCameraEvent(TesmoEndpoint endpoint, TesmoLocalCamera camera, TesmoDevice.TesmoDeviceState state) {
        long p = handle.get();
        return p != 0 && LocalCameraEventNative(p, endpoint, camera, state);
    }

    public boolean LocalMicrophoneEvent(TesmoEndpoint endpoint, TesmoLocalMicrophone microphone, TesmoDevice.TesmoDeviceState state) {
        long p = handle.get();
        return p != 0 && LocalMicrophoneEventNative(p, endpoint, microphone, state);
    }

    public boolean LocalSpeakerEvent(TesmoEndpoint endpoint, TesmoLocalSpeaker speaker, TesmoDevice.TesmoDeviceState state) {
        long p = handle.get();
        return p != 0 && LocalSpeakerEventNative(p, endpoint, speaker, state);
    }

    public boolean MediaFailedEvent(TesmoEndpoint endpoint) {
        long p = handle.get();
        return p != 0 && MediaFailedEventNative(p, endpoint);
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private native boolean LocalCameraEventNative(long pointer, TesmoEndpoint endpoint, TesmoLocalCamera camera, TesmoDevice.TesmoDeviceState state);
    private native boolean LocalMicrophoneEventNative(long pointer, TesmoEndpoint endpoint, TesmoLocalMicrophone microphone, TesmoDevice.TesmoDeviceState state);
    private native boolean LocalSpeakerEventNative(long pointer, TesmoEndpoint endpoint, TesmoLocalSpeaker speaker, TesmoDevice.TesmoDeviceState state);
    private native boolean MediaFailedEventNative(long pointer, TesmoEndpoint endpoint);
}
