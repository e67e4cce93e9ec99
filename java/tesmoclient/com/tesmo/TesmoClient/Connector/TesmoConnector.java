package com.tesmo.TesmoClient.Connector;

import com.tesmo.TesmoClient.Endpoint.TesmoLogRecord;
import com.tesmo.TesmoClient.TesmoNetworkInterface;
import java.lang.ref.Cleaner;

/** One conference reached in one call and left in one call: the connector logs in, enters the
 *  resource's room and enables media, and reports what happens through its listener methods,
 *  which a subclass overrides. */
public class TesmoConnector implements AutoCloseable {
    public enum TesmoConnectorDisconnectReason {
        TESMO_CONNECTORDISCONNECTREASON_Disconnected,
        TESMO_CONNECTORDISCONNECTREASON_ConnectionLost,
        TESMO_CONNECTORDISCONNECTREASON_ConnectionTimeout,
        TESMO_CONNECTORDISCONNECTREASON_NoResponse,
        TESMO_CONNECTORDISCONNECTREASON_Terminated,
        TESMO_CONNECTORDISCONNECTREASON_MiscLocalError,
        TESMO_CONNECTORDISCONNECTREASON_MiscRemoteError,
        TESMO_CONNECTORDISCONNECTREASON_MiscError
    }

    public enum TesmoConnectorFailReason {
        TESMO_CONNECTORFAILREASON_ConnectionFailed,
        TESMO_CONNECTORFAILREASON_ConnectionLost,
        TESMO_CONNECTORFAILREASON_ConnectionTimeout,
        TESMO_CONNECTORFAILREASON_NoResponse,
        TESMO_CONNECTORFAILREASON_Terminated,
        TESMO_CONNECTORFAILREASON_InvalidToken,
        TESMO_CONNECTORFAILREASON_UnableToCreateResource,
        TESMO_CONNECTORFAILREASON_NoResponseFromResource,
        TESMO_CONNECTORFAILREASON_InvalidResourceId,
        TESMO_CONNECTORFAILREASON_ResourceFull,
        TESMO_CONNECTORFAILREASON_NotMember,
        TESMO_CONNECTORFAILREASON_Banned,
        TESMO_CONNECTORFAILREASON_MediaNotEnabled,
        TESMO_CONNECTORFAILREASON_MediaFailed,
        TESMO_CONNECTORFAILREASON_MiscLocalError,
        TESMO_CONNECTORFAILREASON_MiscRemoteError,
        TESMO_CONNECTORFAILREASON_MiscError
    }

    public enum TesmoConnectorMode {
        TESMO_CONNECTORMODE_Default,
        TESMO_CONNECTORMODE_Foreground,
        TESMO_CONNECTORMODE_Background
    }

    public enum TesmoConnectorState {
        TESMO_CONNECTORSTATE_Idle,
        TESMO_CONNECTORSTATE_Ready,
        TESMO_CONNECTORSTATE_EstablishingConnection,
        TESMO_CONNECTORSTATE_FindingResource,
        TESMO_CONNECTORSTATE_ConnectingToResource,
        TESMO_CONNECTORSTATE_EnablingMedia,
        TESMO_CONNECTORSTATE_Connected
    }

    public enum TesmoConnectorViewStyle {
        TESMO_CONNECTORVIEWSTYLE_Default,
        TESMO_CONNECTORVIEWSTYLE_Tiles
    }

    /** The outcome of {@link #Connect}. */
    public interface IConnect {
        void OnSuccess();
        void OnFailure(TesmoConnectorFailReason reason);
        void OnDisconnected(TesmoConnectorDisconnectReason reason);
    }

    private static final Cleaner CLEANER = Cleaner.create();
    private final NativeHandle handle;
    private final Cleaner.Cleanable cleanable;
    private volatile IConnect connectListener;

    /** A connector on {@code view} (any object standing for the application's view, or null).
     *  {@link #GetObjectPtr()} is 0 when the library could not build it. */
    public TesmoConnector(Object view, TesmoConnectorViewStyle viewStyle, int remoteParticipants, String logFileFilter,
                          String logFileName, long userData) {
        handle = new NativeHandle(ConstructNative(view, viewStyle, remoteParticipants, logFileFilter, logFileName, userData));
        cleanable = CLEANER.register(this, handle);
    }

    /** A wrapper with a handle of its own, copied from the one at {@code other}. */
    public TesmoConnector(long other) {
        handle = new NativeHandle(ConstructCopyNative(other));
        cleanable = CLEANER.register(this, handle);
    }

    public long GetObjectPtr() {
        return handle.pointer;
    }

    /** Gives the native handle back now instead of when the object is collected. */
    @Override
    public void close() {
        cleanable.clean();
    }

    /** The Java object of the handle at {@code pointer}: its live peer, a new wrapper, or null. */
    public static TesmoConnector Assign(long pointer) {
        return AssignNative(pointer);
    }

    /** True when the attempt started; its outcome reaches {@code listener}. */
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

    public void Disable() {
        DisableNative(handle.pointer);
    }

    public TesmoConnectorState GetState() {
        return GetStateNative(handle.pointer);
    }

    public void SetCertificateAuthorityList(String certificateAuthorityList) {
        SetCertificateAuthorityListNative(handle.pointer, certificateAuthorityList);
    }

    public void SetWebProxyAddressCredentials(String proxyAddress, String userName, String password) {
        SetWebProxyAddressCredentialsNative(handle.pointer, proxyAddress, userName, password);
    }

    protected void OnSuccess() {
        IConnect l = connectListener;
        if (l != null) l.OnSuccess();
    }

    protected void OnFailure(TesmoConnectorFailReason reason) {
        IConnect l = connectListener;
        if (l != null) l.OnFailure(reason);
    }

    protected void OnDisconnected(TesmoConnectorDisconnectReason reason) {
        IConnect l = connectListener;
        if (l != null) l.OnDisconnected(reason);
    }

    /* The connector's event groups: a subclass overrides what it listens to. */

    protected void OnLog(TesmoLogRecord record) {}

    protected void OnNetworkInterfaceAdded(TesmoNetworkInterface networkInterface) {}

    protected void OnNetworkInterfaceRemoved(TesmoNetworkInterface networkInterface) {}

    protected void OnNetworkInterfaceSelected(TesmoNetworkInterface networkInterface,
                                              TesmoNetworkInterface.TesmoNetworkInterfaceTransportType transportType) {}

    protected void OnNetworkInterfaceStateUpdated(TesmoNetworkInterface networkInterface,
                                                  TesmoNetworkInterface.TesmoNetworkInterfaceState state) {}

    /** The recorder's presence in the call (the one listener method without "On"). */
    protected void RecorderInCall(boolean recorderInCall) {}

    protected void OnAvailableResourcesChanged(int cpuEncode, int cpuDecode, int bandwidthSend, int bandwidthReceive) {}

    protected void OnMaxRemoteSourcesChanged(int maxRemoteSources) {}

    protected void OnWebProxyCredentialsRequest() {}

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

    private native long ConstructNative(Object view, TesmoConnectorViewStyle viewStyle, int remoteParticipants,
                                        String logFileFilter, String logFileName, long userData);
    private native long ConstructCopyNative(long other);
    private static native void DestructNative(long pointer);
    private static native TesmoConnector AssignNative(long pointer);
    private static native boolean ConnectNative(long pointer, String host, String token, String displayName, String resourceId);
    private static native void DisconnectNative(long pointer);
    private static native void DisableNative(long pointer);
    private static native TesmoConnectorState GetStateNative(long pointer);
    private static native void SetCertificateAuthorityListNative(long pointer, String certificateAuthorityList);
    private static native void SetWebProxyAddressCredentialsNative(long pointer, String proxyAddress, String userName,
                                                                   String password);
}
