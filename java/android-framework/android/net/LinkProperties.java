package android.net;

/** Stand-in for the platform's link description of a network: only its interface name. */
public class LinkProperties {
    private final String interfaceName;

    public LinkProperties(String interfaceName) {
        this.interfaceName = interfaceName;
    }

    /** The kernel's name of the network's interface, or null when it has none. */
    public String getInterfaceName() {
        return interfaceName;
    }
}
