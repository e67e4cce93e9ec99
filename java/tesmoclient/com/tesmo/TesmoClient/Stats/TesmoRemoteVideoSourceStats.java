package com.tesmo.TesmoClient.Stats;

import java.util.ArrayList;

/** A remote camera or window share of a participant, with the local renderer streams showing it. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoRemoteVideoSourceStats {
    public long codecFir;
    public long codecIFrames;
    public long codecLayers;
    public long codecNacks;
    public String codecName = "";
    public long fpsDecoded;
    public long fpsDecoderInput;
    public long fpsRendered;
    public long height;
    public String id = "";
    public ArrayList<TesmoLocalRendererStreamStats> localRendererStreams = new ArrayList<>();
    public long maxStreamFrameRate;
    public long maxStreamHeight;
    public int maxStreamWidth;
    public String name = "";
    public long receiveNetworkBitRate;
    public long receiveNetworkPacketsConcealed;
    public long receiveNetworkPacketsLost;
    public long receiveNetworkPacketsReordered;
    public long receiveNetworkRecoveredWithFec;
    public int showFrameRate;
    public long showHeight;
    public int showPixelRate;
    public String showState = "";
    public long showWidth;
    public long width;

    public TesmoRemoteVideoSourceStats() {}
}
