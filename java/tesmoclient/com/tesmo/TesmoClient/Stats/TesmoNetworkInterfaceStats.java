package com.tesmo.TesmoClient.Stats;

/** One network interface of the host. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoNetworkInterfaceStats {
    public boolean isUp;
    public String name = "";
    public String type = "";

    public TesmoNetworkInterfaceStats() {}
}
