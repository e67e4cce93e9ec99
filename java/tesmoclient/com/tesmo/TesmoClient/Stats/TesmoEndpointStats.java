package com.tesmo.TesmoClient.Stats;

import java.util.ArrayList;

/** Everything an endpoint measures at one moment: its identity and platform, its local devices, the host's network interfaces and every user's statistics. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoEndpointStats {
    public String applicationTag = "";
    public String buildTag = "";
    public String id = "";
    public String libraryVersion = "";
    public ArrayList<TesmoLocalVideoSourceStats> localCameraStats = new ArrayList<>();
    public ArrayList<TesmoLocalMicrophoneStats> localMicrophoneStats = new ArrayList<>();
    public ArrayList<TesmoLocalVideoSourceStats> localMonitorStats = new ArrayList<>();
    public ArrayList<TesmoLocalRendererStats> localRendererStats = new ArrayList<>();
    public ArrayList<TesmoLocalSpeakerStats> localSpeakerStats = new ArrayList<>();
    public ArrayList<TesmoLocalVideoSourceStats> localWindowShareStats = new ArrayList<>();
    public ArrayList<TesmoNetworkInterfaceStats> networkInterfaceStats = new ArrayList<>();
    public String osName = "";
    public String osVersion = "";
    public String processorBrand = "";
    public int processorLogicalCores;
    public String processorModel = "";
    public int processorPhysicalCores;
    public int processorSpeed;
    public String timeStamp = "";
    public ArrayList<TesmoUserStats> userStats = new ArrayList<>();

    public TesmoEndpointStats() {}
}
