package com.tesmo.TesmoClient.Stats;

import java.util.ArrayList;

/** A remote microphone of a participant, with the local speaker streams playing it. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoRemoteMicrophoneStats {
    public int bitsPerSample;
    public int codecDtx;
    public String codecName = "";
    public int codecQualitySetting;
    public String id = "";
    public ArrayList<TesmoLocalSpeakerStreamStats> localSpeakerStreams = new ArrayList<>();
    public String name = "";
    public int numberOfChannels;
    public long receiveNetworkBitRate;
    public long receiveNetworkDelay;
    public int receiveNetworkDroppedPackets;
    public int receiveNetworkJitter;
    public int sampleRateMeasured;
    public int sampleRateSet;

    public TesmoRemoteMicrophoneStats() {}
}
