package com.tesmo.ZelDeviceManager;

import android.content.Context;
import java.nio.ByteBuffer;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * The display-list peer as a test scripts it: the displays it reports, whether start succeeds,
 * and notifications that it delivers to the native side from a thread of its own, as a device's
 * display listener does.
 */
public final class ZelScreenManager {
    private static final Object lock = new Object();
    private static final Map<Integer, int[]> displays = new LinkedHashMap<>();
    private static final Map<Integer, String> names = new LinkedHashMap<>();
    private static boolean startResult = true;
    private static boolean failIds;
    private static int startCalls;
    private static int stopCalls;
    private static ZelScreenManager last;

    private final ByteBuffer buffer;

    public ZelScreenManager(Context context, ByteBuffer buffer) {
        this.buffer = buffer;
        synchronized (lock) {
            last = this;
        }
    }

    private native void rotationChanged(ByteBuffer buffer);

    private native void displayAdded(ByteBuffer buffer);

    private native void displayRemoved(ByteBuffer buffer);

    private native void displayChanged(ByteBuffer buffer);

    public static void reset() {
        synchronized (lock) {
            displays.clear();
            names.clear();
            startResult = true;
            failIds = false;
            startCalls = 0;
            stopCalls = 0;
            last = null;
        }
    }

    /** Values: real width, real height, work width, work height, x dpi, y dpi, rotation, default. */
    public static void putDisplay(int id, String name, int[] values) {
        synchronized (lock) {
            displays.put(id, values.clone());
            names.put(id, name);
        }
    }

    public static void removeDisplay(int id) {
        synchronized (lock) {
            displays.remove(id);
            names.remove(id);
        }
    }

    public static void setStartResult(boolean result) {
        synchronized (lock) {
            startResult = result;
        }
    }

    public static void setFailIds(boolean fail) {
        synchronized (lock) {
            failIds = fail;
        }
    }

    public static int startCalls() {
        synchronized (lock) {
            return startCalls;
        }
    }

    public static int stopCalls() {
        synchronized (lock) {
            return stopCalls;
        }
    }

    /** The capacity of the last peer's buffer. */
    public static long bufferCapacity() {
        synchronized (lock) {
            return last == null ? -1 : last.buffer.capacity();
        }
    }

    /**
     * Delivers one notification ("rotation", "added", "removed", "changed") from a new thread,
     * with the given buffer or the peer's own (null), and waits for it (bounded).
     */
    public static boolean notifyFromThread(String kind, ByteBuffer other) throws InterruptedException {
        final ZelScreenManager peer;
        synchronized (lock) {
            peer = last;
        }
        if (peer == null) {
            return false;
        }
        final ByteBuffer b = other != null ? other : peer.buffer;
        Thread t = new Thread(() -> {
            switch (kind) {
                case "rotation":
                    peer.rotationChanged(b);
                    break;
                case "added":
                    peer.displayAdded(b);
                    break;
                case "removed":
                    peer.displayRemoved(b);
                    break;
                default:
                    peer.displayChanged(b);
                    break;
            }
        }, "display-listener");
        t.start();
        t.join(30000);
        return !t.isAlive();
    }

    public boolean start() {
        synchronized (lock) {
            ++startCalls;
            return startResult;
        }
    }

    public void stop() {
        synchronized (lock) {
            ++stopCalls;
        }
    }

    public int[] getDisplayIds() {
        synchronized (lock) {
            if (failIds) {
                return null;
            }
            int[] ids = new int[displays.size()];
            int i = 0;
            for (int id : displays.keySet()) {
                ids[i++] = id;
            }
            return ids;
        }
    }

    private static int value(int id, int index) {
        synchronized (lock) {
            int[] v = displays.get(id);
            return v == null ? 0 : v[index];
        }
    }

    public String getName(int id) {
        synchronized (lock) {
            return names.get(id);
        }
    }

    public int getRealWidth(int id) {
        return value(id, 0);
    }

    public int getRealHeight(int id) {
        return value(id, 1);
    }

    public int getWorkAreaWidth(int id) {
        return value(id, 2);
    }

    public int getWorkAreaHeight(int id) {
        return value(id, 3);
    }

    public int getXdpi(int id) {
        return value(id, 4);
    }

    public int getYdpi(int id) {
        return value(id, 5);
    }

    public int getRotation(int id) {
        return value(id, 6);
    }

    public boolean isDefaultDisplay(int id) {
        return value(id, 7) != 0;
    }
}
