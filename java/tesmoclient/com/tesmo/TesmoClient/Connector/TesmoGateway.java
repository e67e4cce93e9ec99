package com.tesmo.TesmoClient.Connector;

import java.lang.ref.Cleaner;

/** The connect interface of a gateway. Only the library makes gateways: a Java object wraps one
 *  that it is handed. */
public class TesmoGateway implements AutoCloseable {
    public enum TesmoGatewayDisconnectReason {
        TESMO_GATEWAYDISCONNECTREASON_Disconnected,
        TESMO_GATEWAYDISCONNECTREASON_ConnectionLost,
        TESMO_GATEWAYDISCONNECTREASON_ConnectionTimeout,
        TESMO_GATEWAYDISCONNECTREASON_NoResponse,
        TESMO_GATEWAYDISCONNECTREASON_Terminated,
        TESMO_GATEWAYDISCONNECTREASON_MiscLocalError,
        TESMO_GATEWAYDISCONNECTREASON_MiscRemoteError,
        TESMO_GATEWAYDISCONNECTREASON_MiscError
    }

    public enum TesmoGatewayFailReason {
        TESMO_GATEWAYFAILREASON_ConnectionFailed,
        TESMO_GATEWAYFAILREASON_ConnectionLost,
        TESMO_GATEWAYFAILREASON_ConnectionTimeout,
        TESMO_GATEWAYFAILREASON_NoResponse,
        TESMO_GATEWAYFAILREASON_Terminated,
        TESMO_GATEWAYFAILREASON_InvalidToken,
        TESMO_GATEWAYFAILREASON_UnableToCreateResource,
        TESMO_GATEWAYFAILREASON_NoResponseFromResource,
        TESMO_GATEWAYFAILREASON_InvalidResourceId,
        TESMO_GATEWAYFAILREASON_ResourceFull,
        TESMO_GATEWAYFAILREASON_NotMember,
        TESMO_GATEWAYFAILREASON_Banned,
        TESMO_GATEWAYFAILREASON_MediaNotEnabled,
        TESMO_GATEWAYFAILREASON_MediaFailed,
        TESMO_GATEWAYFAILREASON_MiscLocalError,
        TESMO_GATEWAYFAILREASON_MiscRemoteError,
        TESMO_GATEWAYFAILREASON_MiscError
    }

    public enum TesmoGatewayState {
    }

    /** The outcome of {@link #Connect}. */
    public interface IConnect {
        void OnSuccess();
        void OnFailure(TesmoGatewayFailReason reason);
        void OnDisconnected(TesmoGatewayDisconnectReason reason);
    }

    private static final Cleaner CLEANER = Cleaner.create();
    private final NativeHandle handle;
    private final Cleaner.Cleanable cleanable;
    private volatile IConnect connectListener;

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoGateway(long other) {
        handle = new NativeHandle(ConstructCopyNative(other));
        cleanable = CLEANER.register(this, handle);
    }

    public long GetObjectPtr() {
        return handle.pointer;
    }

    @Override
    public void close() {
        cleanable.clean();
    }

    public static TesmoGateway Assign(long pointer) {
        return AssignNative(pointer);
    }

    /** False when a connection is under way or refused; the outcome reaches {@code listener}. */
    public boolean Connect(String host, String token, String displayName, String resourceId, IConnect listener) {
        // The listener is in place before the attempt, whose outcome may come at once; a refused
        // attempt leaves the listener of the one under way.
        IConnect previous = connectListener;
        connectListener = listener;
        boolean started = ConnectNative(handle.pointer, host, token, displayName, resourceId);
        if (!started) connectListener = previous;
        return started;
    }

    public void Disconnect() {
        DisconnectNative(handle.pointer);
    }

    protected void OnSuccess() {
        IConnect l = connectListener;
        if (l != null) l.OnSuccess();
    }

    protected void OnFailure(TesmoGatewayFailReason reason) {
        IConnect l = connectListener;
        if (l != null) l.OnFailure(reason);
    }

    protected void OnDisconnected(TesmoGatewayDisconnectReason reason) {
        IConnect l = connectListener;
        if (l != null) l.OnDisconnected(reason);
    }

    private static final class NativeHandle implements Runnable {
        volatile long pointer;

        NativeHandle(long pointer) {
            this.pointer = pointer;
        }

        @Override
        public void run() {
            long p = pointer;
            pointer = 0;
            DestructNative(p);
        }
    }

    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private static native TesmoGateway AssignNative(long pointer);
    private static native boolean ConnectNative(long pointer, String host, String token, String displayName, String resourceId);
    private static native void DisconnectNative(long pointer);
}
