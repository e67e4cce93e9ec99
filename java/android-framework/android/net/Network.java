package android.net;

/** Stand-in for the platform's handle of one network the device is connected to. */
public class Network {
    private final int netId;

    public Network(int netId) {
        this.netId = netId;
    }

    @Override
    public String toString() {
        return Integer.toString(netId);
    }
}
