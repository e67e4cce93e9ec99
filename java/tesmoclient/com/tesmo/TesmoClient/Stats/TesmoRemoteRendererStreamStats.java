package com.tesmo.TesmoClient.Stats;

/** One stream of a local video source as sent to remote renderers. Every field is set: texts empty, lists empty, nested records present. */
public class TesmoRemoteRendererStreamStats {
    public int codecFir;
    public int codecIFrames;
    public int codecLayers;
    public int codecNacks;
    public String codecName = "";
    public int fps;
    public int fpsInput;
    public int fpsSent;
    public long framesDropped;
    public long height;
    public long lastHeight;
    public long lastWidth;
    public String name = "";
    public int sendNetworkBitRate;
    public long sendNetworkRtt;
    public long width;

    public TesmoRemoteRendererStreamStats() {}
}
