package tesmo.jvmtest;

import com.tesmo.TesmoClient.Device.TesmoLocalMonitor;
import com.tesmo.TesmoClient.Device.TesmoLocalWindowShare;
import java.util.ArrayList;
import java.util.List;

/** Devices whose completion methods write down what reached them. */
public final class RecordingDevices {
    /** Every completion of every recording device, in arrival order, as "method arguments". */
    public static final List<String> EVENTS = new ArrayList<>();

    private RecordingDevices() {}

    public static synchronized void Clear() {
        EVENTS.clear();
    }

    public static synchronized String Events() {
        return String.join("|", EVENTS);
    }

    public static synchronized int Count() {
        return EVENTS.size();
    }

    static synchronized void Record(String event) {
        EVENTS.add(event);
    }

    /** A monitor that records its previews. */
    public static class Monitor extends TesmoLocalMonitor {
        public Monitor(long other) {
            super(other);
        }

        @Override
        protected void OnPreviewDataUriComplete(String dataUri, TesmoLocalMonitorState state) {
            Record("OnPreviewDataUriComplete " + dataUri + " " + state);
        }
    }

    /** A window share that records its previews and icons. */
    public static class WindowShare extends TesmoLocalWindowShare {
        public WindowShare(long other) {
            super(other);
        }

        @Override
        protected void OnPreviewDataUriComplete(String dataUri, TesmoLocalWindowShareState state) {
            Record("OnPreviewDataUriComplete " + dataUri + " " + state);
        }

        @Override
        protected void OnApplicationIconDataUriComplete(String dataUri) {
            Record("OnApplicationIconDataUriComplete " + dataUri);
        }
    }
}
