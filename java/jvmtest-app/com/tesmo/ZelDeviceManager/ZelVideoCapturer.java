package com.tesmo.ZelDeviceManager;

import android.content.Context;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The camera peer as a test scripts it: cameras by device ID with their name, facing,
 * capability list (null: cannot be queried) and start result. Every call is counted; frames and
 * notices reach the native side from threads of the peer's own.
 */
public final class ZelVideoCapturer {
    private static final class Camera {
        final String name;
        final int facing;
        final ZelVideoCapturerCapability[] capabilities;
        final boolean starts;

        Camera(String name, int facing, ZelVideoCapturerCapability[] capabilities, boolean starts) {
            this.name = name;
            this.facing = facing;
            this.capabilities = capabilities;
            this.starts = starts;
        }
    }

    private static final Map<String, Camera> cameras = new ConcurrentHashMap<>();
    private static final List<WeakReference<ZelVideoCapturer>> made = new ArrayList<>();
    private static volatile ZelVideoCapturer running;

    public static final AtomicInteger getCapturerCalls = new AtomicInteger();
    public static final AtomicInteger startCalls = new AtomicInteger();
    public static final AtomicInteger stopCalls = new AtomicInteger();
    public static final AtomicInteger releaseCalls = new AtomicInteger();
    public static volatile String lastStart = "";

    private final Camera camera;
    private final long handle;

    private ZelVideoCapturer(Camera camera, long handle) {
        this.camera = camera;
        this.handle = handle;
    }

    public static void script(String id, String name, int facing, ZelVideoCapturerCapability[] capabilities,
            boolean starts) {
        cameras.put(id, new Camera(name, facing, capabilities, starts));
    }

    public static void reset() {
        cameras.clear();
        running = null;
        getCapturerCalls.set(0);
        startCalls.set(0);
        stopCalls.set(0);
        releaseCalls.set(0);
        lastStart = "";
    }

    /** Peers that are still reachable after collecting garbage (the native side holds none). */
    public static int reachable() throws InterruptedException {
        int alive = 0;
        for (int i = 0; i < 20; ++i) {
            System.gc();
            synchronized (made) {
                alive = 0;
                for (WeakReference<ZelVideoCapturer> r : made) {
                    if (r.get() != null) {
                        ++alive;
                    }
                }
            }
            if (alive == 0) {
                break;
            }
            Thread.sleep(10);
        }
        return alive;
    }

    public static ZelVideoCapturer GetCapturer(Context context, String id, long handle) {
        getCapturerCalls.incrementAndGet();
        Camera camera = cameras.get(id);
        if (camera == null) {
            return null;
        }
        ZelVideoCapturer peer = new ZelVideoCapturer(camera, handle);
        synchronized (made) {
            made.add(new WeakReference<>(peer));
        }
        return peer;
    }

    public ZelVideoCapturerCapability[] getCapabilities() {
        return camera.capabilities;
    }

    public boolean start(String format, int width, int height, long interval) {
        startCalls.incrementAndGet();
        lastStart = format + " " + width + "x" + height + " " + interval;
        if (camera.starts) {
            running = this;
        }
        return camera.starts;
    }

    public void stop() {
        stopCalls.incrementAndGet();
        if (running == this) {
            running = null;
        }
    }

    public String getName() {
        return camera.name;
    }

    public int getFacing() {
        return camera.facing;
    }

    public void releaseFrame(ZelVideoFrame frame) {
        releaseCalls.incrementAndGet();
        frame.released.incrementAndGet();
    }

    private interface Call {
        void run(ZelVideoCapturer peer);
    }

    // Runs the call on a new thread against the started peer and waits for it to end.
    private static void onCameraThread(Call call) throws InterruptedException {
        ZelVideoCapturer peer = running;
        if (peer == null) {
            throw new IllegalStateException("no camera is started");
        }
        Thread t = new Thread(() -> call.run(peer), "camera");
        t.start();
        t.join();
    }

    public static void deliver(ZelVideoFrame[] frames) throws InterruptedException {
        onCameraThread(peer -> {
            for (ZelVideoFrame f : frames) {
                peer.nativeFrameReceived(peer.handle, f);
            }
        });
    }

    public static void disconnect() throws InterruptedException {
        onCameraThread(peer -> peer.nativeNotifyDisconnected(peer.handle));
    }

    public static void fail(String message) throws InterruptedException {
        onCameraThread(peer -> peer.nativeNotifyError(peer.handle, message));
    }

    private native void nativeFrameReceived(long handle, ZelVideoFrame frame);

    private native void nativeNotifyDisconnected(long handle);

    private native void nativeNotifyError(long handle, String message);
}
