package com.tesmo.TesmoClient.Stats;

import java.util.ArrayList;

/** A room's statistics: its bandwidth and rate shapers, its participants, their generations and the media connections in use. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoRoomStats {
    public TesmoBandwidthSummaryStats bandwidthApp = new TesmoBandwidthSummaryStats();
    public TesmoBandwidthSummaryStats bandwidthAudio = new TesmoBandwidthSummaryStats();
    public TesmoBandwidthSummaryStats bandwidthVideo = new TesmoBandwidthSummaryStats();
    public String conferenceId = "";
    public int cpuUsage;
    public long currentBandwidthDecodePixelRate;
    public long currentBandwidthEncodePixelRate;
    public long currentCpuDecodePixelRate;
    public long currentCpuEncodePixelRate;
    public String id = "";
    public long maxDecodePixelRate;
    public long maxEncodePixelRate;
    public int maxVideoSources;
    public ArrayList<TesmoParticipantGenerationStats> participantGenerationStats = new ArrayList<>();
    public ArrayList<TesmoParticipantStats> participantStats = new ArrayList<>();
    public TesmoRateShaperStats rateShaperApp = new TesmoRateShaperStats();
    public TesmoRateShaperStats rateShaperAudio = new TesmoRateShaperStats();
    public TesmoRateShaperStats rateShaperVideo = new TesmoRateShaperStats();
    public long receiveBitRateAvailable;
    public long receiveBitRateTotal;
    public String reflectorId = "";
    public long sendBitRateAvailable;
    public long sendBitRateTotal;
    public int staticSources;
    public ArrayList<TesmoMediaConnectionTransportInfo> transportInformation = new ArrayList<>();

    public TesmoRoomStats() {}
}
