package android.net;

/** Stand-in for the platform's description of a network: only its connection type. */
public class NetworkInfo {
    private final int type;

    public NetworkInfo(int type) {
        this.type = type;
    }

    /** The connection type (mobile 0, WiFi 1, Ethernet 9, VPN 17 ...). */
    public int getType() {
        return type;
    }
}
