package com.tesmo.TesmoClient.Stats;

import com.tesmo.TesmoClient.Endpoint.TesmoMediaFormat;
import java.util.ArrayList;

/** A local microphone, with the streams it feeds to local and remote speakers. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoLocalMicrophoneStats {
    public int aecEchoCoupling;
    public int agcAverageGain;
    public int bitsPerSample;
    public TesmoMediaFormat format = TesmoMediaFormat.TESMO_MEDIAFORMAT_NULL;
    public String id = "";
    public ArrayList<TesmoLocalSpeakerStreamStats> localSpeakerStreams = new ArrayList<>();
    public String name = "";
    public int noiseSuppressionSnr;
    public int numberOfChannels;
    public ArrayList<TesmoRemoteSpeakerStreamStats> remoteSpeakerStreams = new ArrayList<>();
    public int sampleRateMeasured;
    public int sampleRateSet;

    public TesmoLocalMicrophoneStats() {}
}
