package tesmo.jvmtest;

import com.tesmo.TesmoClient.Endpoint.TesmoEndpoint;
import com.tesmo.TesmoClient.Endpoint.TesmoUser;
import java.util.ArrayList;
import java.util.List;

/** A user whose event methods write down what reached them, and on which thread. */
public class RecordingUser extends TesmoUser {
    /** Every event of every recording user, in arrival order, as "method arguments". */
    private static final List<String> EVENTS = new ArrayList<>();
    /** The Java thread of the latest event. */
    public static volatile Thread lastThread;
    /** When set, the next event method throws after recording. */
    public static volatile boolean throwNext;

    public RecordingUser(TesmoEndpoint endpoint) {
        super(endpoint);
    }

    public RecordingUser(long other) {
        super(other);
    }

    public static synchronized void Clear() {
        EVENTS.clear();
        lastThread = null;
        throwNext = false;
    }

    public static synchronized String Events() {
        return String.join("|", EVENTS);
    }

    public static synchronized int Count() {
        return EVENTS.size();
    }

    private static synchronized void Record(String event) {
        EVENTS.add(event);
        lastThread = Thread.currentThread();
        if (throwNext) {
            throwNext = false;
            throw new IllegalStateException("listener failure");
        }
    }

    @Override
    protected void OnLoginComplete(TesmoUserLoginResult result, boolean secure) {
        Record("OnLoginComplete " + result + " " + secure);
    }

    @Override
    protected void OnLoggedOut(TesmoUserLogoutReason reason) {
        Record("OnLoggedOut " + reason);
    }

    @Override
    protected void OnConnectionStatusChanged(TesmoUserConnectionStatusChangedReason reason) {
        Record("OnConnectionStatusChanged " + reason);
    }

    @Override
    protected void OnTokenReceived(String token, TesmoUserTokenType type) {
        Record("OnTokenReceived " + (token == null ? "<null>" : "[" + token + "]") + " " + type);
    }

    @Override
    protected void OnWebProxyCredentialsRequest() {
        Record("OnWebProxyCredentialsRequest");
    }
}
