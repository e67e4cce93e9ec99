package com.tesmo.ZelDeviceManager;

/** One capability entry of a camera as the test scripts it: size, interval range, format text. */
public final class ZelVideoCapturerCapability {
    private final int width;
    private final int height;
    private final long maxFrameInterval;
    private final long minFrameInterval;
    private final String format;

    public ZelVideoCapturerCapability(int width, int height, long maxFrameInterval, long minFrameInterval, String format) {
        this.width = width;
        this.height = height;
        this.maxFrameInterval = maxFrameInterval;
        this.minFrameInterval = minFrameInterval;
        this.format = format;
    }

    public int getWidth() {
        return width;
    }

    public int getHeight() {
        return height;
    }

    public long getMaxFrameInterval() {
        return maxFrameInterval;
    }

    public long getMinFrameInterval() {
        return minFrameInterval;
    }

    public String getFormat() {
        return format;
    }
}
