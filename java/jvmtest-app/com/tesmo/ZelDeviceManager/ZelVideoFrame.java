package com.tesmo.ZelDeviceManager;

import android.media.Image;
import java.util.concurrent.atomic.AtomicInteger;

/** One camera frame: an Image or a byte array, with its format text and picture properties. */
public final class ZelVideoFrame {
    private final Image image;
    private final byte[] buffer;
    private final String format;
    private final int width;
    private final int height;
    private final int orientation;
    private final int orientationRelativeToApp;
    private final boolean mirrored;
    private final long timestamp;
    /** Times the frame was handed back, and times its byte array was asked for. */
    public final AtomicInteger released = new AtomicInteger();
    public final AtomicInteger bufferCalls = new AtomicInteger();

    public ZelVideoFrame(Image image, byte[] buffer, String format, int width, int height, int orientation,
            int orientationRelativeToApp, boolean mirrored, long timestamp) {
        this.image = image;
        this.buffer = buffer;
        this.format = format;
        this.width = width;
        this.height = height;
        this.orientation = orientation;
        this.orientationRelativeToApp = orientationRelativeToApp;
        this.mirrored = mirrored;
        this.timestamp = timestamp;
    }

    public Image getImage() {
        return image;
    }

    public byte[] getBuffer() {
        bufferCalls.incrementAndGet();
        return buffer;
    }

    public String getFormat() {
        return format;
    }

    public int getWidth() {
        return width;
    }

    public int getHeight() {
        return height;
    }

    public int getOrientation() {
        return orientation;
    }

    public int getOrientationRelativeToApp() {
        return orientationRelativeToApp;
    }

    public boolean getMirrored() {
        return mirrored;
    }

    public long getTimestamp() {
        return timestamp;
    }

    public int released() {
        return released.get();
    }

    public int bufferCalls() {
        return bufferCalls.get();
    }
}
