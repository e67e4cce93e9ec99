package android.net;

/**
 * Stand-in for the platform's connectivity service: the members that native code looks up. This
 * one knows no networks; a device (or a test) provides a subclass that does.
 */
public class ConnectivityManager {
    protected ConnectivityManager() {
    }

    /** Every network the device is connected to; null when the caller may not ask. */
    public Network[] getAllNetworks() {
        return new Network[0];
    }

    /** The network's description, or null for an unknown network. */
    public NetworkInfo getNetworkInfo(Network network) {
        return null;
    }

    /** The network's link description, or null for an unknown network. */
    public LinkProperties getLinkProperties(Network network) {
        return null;
    }
}
