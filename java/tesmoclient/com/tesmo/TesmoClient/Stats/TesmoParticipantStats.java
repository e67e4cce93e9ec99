package com.tesmo.TesmoClient.Stats;

import java.util.ArrayList;

/** A participant of a room with its remote sources. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoParticipantStats {
    public String id = "";
    public String name = "";
    public ArrayList<TesmoRemoteVideoSourceStats> remoteCameraStats = new ArrayList<>();
    public ArrayList<TesmoRemoteMicrophoneStats> remoteMicrophoneStats = new ArrayList<>();
    public ArrayList<TesmoRemoteVideoSourceStats> remoteWindowShareStats = new ArrayList<>();
    public String userId = "";

    public TesmoParticipantStats() {}
}
