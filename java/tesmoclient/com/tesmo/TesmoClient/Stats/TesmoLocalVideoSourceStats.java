package com.tesmo.TesmoClient.Stats;

import com.tesmo.TesmoClient.Endpoint.TesmoMediaFormat;
import java.util.ArrayList;

/** A local camera, monitor or window share, with the streams it feeds to local and remote renderers. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoLocalVideoSourceStats {
    public TesmoMediaFormat format = TesmoMediaFormat.TESMO_MEDIAFORMAT_NULL;
    public long frameIntervalMeasured;
    public long frameIntervalSet;
    public long height;
    public String id = "";
    public ArrayList<TesmoLocalRendererStreamStats> localRendererStreams = new ArrayList<>();
    public String name = "";
    public ArrayList<TesmoRemoteRendererStreamStats> remoteRendererStreams = new ArrayList<>();
    public int totalFrames;
    public long width;

    public TesmoLocalVideoSourceStats() {}
}
