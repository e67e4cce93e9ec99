package com.tesmo.ZelUi;

import android.app.Activity;
import android.content.Context;
import android.view.TextureView;
import android.view.View;
import android.view.ViewGroup;
import java.util.ArrayList;
import java.util.List;

/**
 * The window peer as a test drives it: its placing calls are recorded (on a device they post
 * their view work to the UI thread), and its surface, size, layout and touch notifications reach
 * the native side from a thread of their own, as a device's view callbacks do, until
 * stopCallbacks.
 */
public final class ZelWindow extends TextureView {
    private static final Object lock = new Object();
    private static final List<String> calls = new ArrayList<>();
    private static ZelWindow last;

    private final long nativePtr;
    private volatile boolean stopped;

    public ZelWindow(Context context, long nativePtr) {
        this.nativePtr = nativePtr;
        synchronized (lock) {
            last = this;
        }
    }

    private native void notifySurfaceTextureAvailable(int width, int height);

    private native void notifySurfaceTextureDestroyed();

    private native void notifySurfaceTextureSizeChanged(int width, int height);

    private native void notifyLayoutChanged(int width, int height, int left, int top);

    private native void notifyTouchEvent(int a, int b, int c, int d);

    private static void record(String call) {
        synchronized (lock) {
            calls.add(call);
        }
    }

    public static void reset() {
        synchronized (lock) {
            calls.clear();
            last = null;
        }
    }

    public static String[] calls() {
        synchronized (lock) {
            return calls.toArray(new String[0]);
        }
    }

    public static ZelWindow last() {
        synchronized (lock) {
            return last;
        }
    }

    public long nativePointer() {
        return nativePtr;
    }

    public static void setContentViewOnUiThread(Activity activity, View view, int width, int height, int x, int y) {
        record("setContentView " + width + "x" + height + "@" + x + "," + y);
    }

    public static void addViewOnUiThread(Activity activity, ViewGroup parent, View view, int width, int height, int x,
            int y) {
        record("addView " + (parent != null) + " " + width + "x" + height + "@" + x + "," + y);
    }

    public static void setVisibilityOnUiThread(Activity activity, View view, int visibility) {
        record("setVisibility " + visibility);
    }

    public static void setPositionOnUiThread(Activity activity, View view, int width, int height, int x, int y) {
        record("setPosition " + width + "x" + height + "@" + x + "," + y);
    }

    public static void removeViewOnUiThread(Activity activity, View view) {
        record("removeView");
    }

    public void stopCallbacks() {
        stopped = true;
        record("stopCallbacks");
    }

    /**
     * Delivers one notification ("available", "destroyed", "size", "layout", "touch") with up to
     * four arguments from a new thread and waits for it (bounded); false when it did not end.
     */
    public boolean notifyFromThread(String kind, int a, int b, int c, int d) throws InterruptedException {
        Thread t = new Thread(() -> {
            if (stopped) {
                return;
            }
            switch (kind) {
                case "available":
                    notifySurfaceTextureAvailable(a, b);
                    break;
                case "destroyed":
                    notifySurfaceTextureDestroyed();
                    break;
                case "size":
                    notifySurfaceTextureSizeChanged(a, b);
                    break;
                case "layout":
                    notifyLayoutChanged(a, b, c, d);
                    break;
                default:
                    notifyTouchEvent(a, b, c, d);
                    break;
            }
        }, "view-callbacks");
        t.start();
        t.join(30000);
        return !t.isAlive();
    }
}
