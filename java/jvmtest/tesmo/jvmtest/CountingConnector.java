package tesmo.jvmtest;

import com.tesmo.TesmoClient.Connector.TesmoConnector;

/** A connector whose one listener method only counts: the cost of an event is the binding's. */
public class CountingConnector extends TesmoConnector {
    public static long total;

    public CountingConnector(long other) {
        super(other);
    }

    @Override
    protected void OnMaxRemoteSourcesChanged(int maxRemoteSources) {
        total += maxRemoteSources;
    }
}
