package tesmo.jvmtest;

import com.tesmo.TesmoClient.Connector.TesmoConnector;
import com.tesmo.TesmoClient.Endpoint.TesmoLogRecord;
import com.tesmo.TesmoClient.TesmoNetworkInterface;
import java.util.ArrayList;
import java.util.List;

/** A connector whose listener methods write down what reached them, and on which thread. */
public class RecordingConnector extends TesmoConnector {
    /** Every event of every recording connector, in arrival order, as "method arguments". */
    public static final List<String> EVENTS = new ArrayList<>();
    /** The Java thread of the latest event. */
    public static volatile Thread lastThread;
    /** The latest log record, and the latest interface handed to a listener method. */
    public static volatile TesmoLogRecord lastRecord;
    public static volatile TesmoNetworkInterface lastInterface;
    /** When set, the next listener method throws after recording. */
    public static volatile boolean throwNext;

    public RecordingConnector(long other) {
        super(other);
    }

    public static synchronized void Clear() {
        EVENTS.clear();
        lastThread = null;
        lastRecord = null;
        lastInterface = null;
    }

    public static synchronized String Events() {
        return String.join("|", EVENTS);
    }

    private static synchronized void Record(String event) {
        EVENTS.add(event);
        lastThread = Thread.currentThread();
        if (throwNext) {
            throwNext = false;
            throw new IllegalStateException("listener failure");
        }
    }

    private static String Name(TesmoNetworkInterface i) {
        return i == null ? "null" : i.GetName();
    }

    @Override
    protected void OnSuccess() {
        Record("OnSuccess");
    }

    @Override
    protected void OnFailure(TesmoConnectorFailReason reason) {
        Record("OnFailure " + reason);
    }

    @Override
    protected void OnDisconnected(TesmoConnectorDisconnectReason reason) {
        Record("OnDisconnected " + reason);
    }

    @Override
    protected void OnLog(TesmoLogRecord record) {
        lastRecord = record;
        Record("OnLog " + record.level);
    }

    @Override
    protected void OnNetworkInterfaceAdded(TesmoNetworkInterface networkInterface) {
        lastInterface = networkInterface;
        Record("OnNetworkInterfaceAdded " + Name(networkInterface));
    }

    @Override
    protected void OnNetworkInterfaceRemoved(TesmoNetworkInterface networkInterface) {
        lastInterface = networkInterface;
        Record("OnNetworkInterfaceRemoved " + Name(networkInterface));
    }

    @Override
    protected void OnNetworkInterfaceSelected(TesmoNetworkInterface networkInterface,
                                              TesmoNetworkInterface.TesmoNetworkInterfaceTransportType transportType) {
        lastInterface = networkInterface;
        Record("OnNetworkInterfaceSelected " + Name(networkInterface) + " " + transportType);
    }

    @Override
    protected void OnNetworkInterfaceStateUpdated(TesmoNetworkInterface networkInterface,
                                                  TesmoNetworkInterface.TesmoNetworkInterfaceState state) {
        lastInterface = networkInterface;
        Record("OnNetworkInterfaceStateUpdated " + Name(networkInterface) + " " + state);
    }

    @Override
    protected void RecorderInCall(boolean recorderInCall) {
        Record("RecorderInCall " + recorderInCall);
    }

    @Override
    protected void OnAvailableResourcesChanged(int cpuEncode, int cpuDecode, int bandwidthSend, int bandwidthReceive) {
        Record("OnAvailableResourcesChanged " + cpuEncode + " " + cpuDecode + " " + bandwidthSend + " " + bandwidthReceive);
    }

    @Override
    protected void OnMaxRemoteSourcesChanged(int maxRemoteSources) {
        Record("OnMaxRemoteSourcesChanged " + maxRemoteSources);
    }

    @Override
    protected void OnWebProxyCredentialsRequest() {
        Record("OnWebProxyCredentialsRequest");
    }
}
