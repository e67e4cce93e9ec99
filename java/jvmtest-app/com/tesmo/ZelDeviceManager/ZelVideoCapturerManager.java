package com.tesmo.ZelDeviceManager;

import android.content.Context;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The camera list peer as a test scripts it: the device IDs present and whether detection
 * starts. Device changes and availability notices reach the native side from threads of the
 * peer's own. Every call is counted.
 */
public final class ZelVideoCapturerManager {
    private static volatile String[] devices = new String[0];
    private static volatile boolean detects = true;
    private static volatile ZelVideoCapturerManager current;
    public static final AtomicInteger startDetectorCalls = new AtomicInteger();
    public static final AtomicInteger stopDetectorCalls = new AtomicInteger();
    public static final AtomicInteger getDevicesCalls = new AtomicInteger();

    private final long handle;

    private ZelVideoCapturerManager(long handle) {
        this.handle = handle;
    }

    public static void reset(String[] ids, boolean detecting) {
        devices = ids.clone();
        detects = detecting;
        current = null;
        startDetectorCalls.set(0);
        stopDetectorCalls.set(0);
        getDevicesCalls.set(0);
    }

    public static ZelVideoCapturerManager GetCapturerManager(Context context, long handle) {
        current = new ZelVideoCapturerManager(handle);
        return current;
    }

    public String[] getDevices() {
        getDevicesCalls.incrementAndGet();
        return devices.clone();
    }

    public boolean startDeviceDetector() {
        startDetectorCalls.incrementAndGet();
        return detects;
    }

    public boolean stopDeviceDetector() {
        stopDetectorCalls.incrementAndGet();
        return true;
    }

    private static void onOwnThread(Runnable r) throws InterruptedException {
        Thread t = new Thread(r, "camera list");
        t.start();
        t.join();
    }

    /** The list changes to ids; the native side hears of it. */
    public static void change(String[] ids) throws InterruptedException {
        devices = ids.clone();
        ZelVideoCapturerManager m = current;
        onOwnThread(() -> m.nativeProcessDeviceChange(m.handle));
    }

    public static void available(String id, boolean available) throws InterruptedException {
        ZelVideoCapturerManager m = current;
        onOwnThread(() -> m.nativeProcessAvailable(m.handle, id, available));
    }

    private native void nativeProcessDeviceChange(long handle);

    private native void nativeProcessAvailable(long handle, String id, boolean available);
}
