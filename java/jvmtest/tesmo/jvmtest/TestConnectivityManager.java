package tesmo.jvmtest;

import android.net.ConnectivityManager;
import android.net.LinkProperties;
import android.net.Network;
import android.net.NetworkInfo;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * A connectivity service that a native test fills: networks with an interface name and a
 * connection type, networks that lack their link or network description, and a refusal of the
 * network list as without the permission to read it.
 */
public final class TestConnectivityManager extends ConnectivityManager {
    private final List<Network> networks = new ArrayList<>();
    private final Map<Network, LinkProperties> links = new HashMap<>();
    private final Map<Network, NetworkInfo> infos = new HashMap<>();
    private boolean denied;

    /** A network on the named interface (null: no link description) of the type (-1: no network description). */
    public synchronized void add(String interfaceName, int type) {
        Network network = new Network(networks.size() + 100);
        networks.add(network);
        if (interfaceName != null) {
            links.put(network, new LinkProperties(interfaceName));
        }
        if (type >= 0) {
            infos.put(network, new NetworkInfo(type));
        }
    }

    public synchronized void clear() {
        networks.clear();
        links.clear();
        infos.clear();
    }

    public synchronized void setDenied(boolean denied) {
        this.denied = denied;
    }

    @Override
    public synchronized Network[] getAllNetworks() {
        return denied ? null : networks.toArray(new Network[0]);
    }

    @Override
    public synchronized NetworkInfo getNetworkInfo(Network network) {
        return infos.get(network);
    }

    @Override
    public synchronized LinkProperties getLinkProperties(Network network) {
        return links.get(network);
    }
}
