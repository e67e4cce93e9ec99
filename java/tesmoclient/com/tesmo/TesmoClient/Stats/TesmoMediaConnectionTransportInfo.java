package com.tesmo.TesmoClient.Stats;

/** One media connection of a room in use. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoMediaConnectionTransportInfo {
    public String addressType = "";
    public String componentType = "";
    public int connectionId;
    public String connectionType = "";
    public String externalLocalAddr = "";
    public String externalRemoteAddr = "";
    public String interfaceName = "";
    public String interfaceType = "";
    public String internalLocalAddr = "";
    public String internalRemoteAddr = "";
    public String transportPlugIn = "";

    public TesmoMediaConnectionTransportInfo() {}
}
