package com.tesmo.TesmoClient.Stats;

/** One stream of a local microphone as sent to remote speakers. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoRemoteSpeakerStreamStats {
    public int bitsPerSample;
    public int codecDtx;
    public String codecName = "";
    public int codecQualitySetting;
    public String name = "";
    public int numberOfChannels;
    public int sampleRate;
    public int sendNetworkBitRate;
    public long sendNetworkRtt;

    public TesmoRemoteSpeakerStreamStats() {}
}
