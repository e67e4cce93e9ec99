package tesmo.jvmtest;

import com.tesmo.TesmoClient.Connector.TesmoGateway;
import java.util.ArrayList;
import java.util.List;

/** A gateway listener that writes down the outcomes it is given. */
public class RecordingGatewayListener implements TesmoGateway.IConnect {
    private final List<String> events = new ArrayList<>();

    public synchronized String Events() {
        return String.join("|", events);
    }

    @Override
    public synchronized void OnSuccess() {
        events.add("OnSuccess");
    }

    @Override
    public synchronized void OnFailure(TesmoGateway.TesmoGatewayFailReason reason) {
        events.add(String.valueOf(reason));
    }

    @Override
    public synchronized void OnDisconnected(TesmoGateway.TesmoGatewayDisconnectReason reason) {
        events.add(String.valueOf(reason));
    }
}
