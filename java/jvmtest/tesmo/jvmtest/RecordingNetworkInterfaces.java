package tesmo.jvmtest;

import com.tesmo.TesmoClient.Endpoint.TesmoEndpoint;
import com.tesmo.TesmoClient.TesmoNetworkInterface;
import java.util.ArrayList;
import java.util.List;

/** An endpoint's network-interface listener that writes down what reached it, as
 *  "method interface [constant]", with the interfaces by name; the latest interface is kept. */
public class RecordingNetworkInterfaces implements TesmoEndpoint.INetworkInterfaceEventListener {
    private final List<String> events = new ArrayList<>();
    public volatile TesmoNetworkInterface last;

    public synchronized String Events() {
        return String.join("|", events);
    }

    public synchronized void Clear() {
        events.clear();
        last = null;
    }

    private synchronized void Record(TesmoNetworkInterface networkInterface, String text) {
        last = networkInterface;
        events.add(text);
    }

    private static String Name(TesmoNetworkInterface i) {
        return i == null ? "null" : i.GetName();
    }

    @Override
    public void OnNetworkInterfaceAdded(TesmoNetworkInterface networkInterface) {
        Record(networkInterface, "OnNetworkInterfaceAdded " + Name(networkInterface));
    }

    @Override
    public void OnNetworkInterfaceRemoved(TesmoNetworkInterface networkInterface) {
        Record(networkInterface, "OnNetworkInterfaceRemoved " + Name(networkInterface));
    }

    @Override
    public void OnNetworkInterfaceSelected(TesmoNetworkInterface networkInterface,
                                           TesmoNetworkInterface.TesmoNetworkInterfaceTransportType transportType) {
        Record(networkInterface, "OnNetworkInterfaceSelected " + Name(networkInterface) + " " + transportType);
    }

    @Override
    public void OnNetworkInterfaceStateUpdated(TesmoNetworkInterface networkInterface,
                                               TesmoNetworkInterface.TesmoNetworkInterfaceState state) {
        Record(networkInterface, "OnNetworkInterfaceStateUpdated " + Name(networkInterface) + " " + state);
    }
}
