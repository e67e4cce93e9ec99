package com.tesmo.ZelUi;

import android.app.Activity;
import android.content.Context;
import android.graphics.SurfaceTexture;
import android.view.TextureView;
import android.view.View;
import android.view.ViewGroup;
import java.util.HashMap;
import java.util.Map;

/**
 * The demo's window peer, the texture view the library draws a window on. Placed in a view, it
 * gets a surface texture of the placed size, named by a number of its own (by which the demo
 * reads back what was drawn), and tells the library that its surface is there from a thread of
 * its own, as a device's view callbacks come from the UI thread. There is no screen: placing
 * calls other than the first change nothing.
 */
public final class ZelWindow extends TextureView {
    private static final Object lock = new Object();
    private static final Map<View, Integer> textures = new HashMap<>();
    private static int lastTexture = 100;

    private final long nativePtr;
    private boolean stopped; // guarded by this

    public ZelWindow(Context context, long nativePtr) {
        this.nativePtr = nativePtr;
    }

    private native void notifySurfaceTextureAvailable(int width, int height);

    private native void notifySurfaceTextureDestroyed();

    private native void notifySurfaceTextureSizeChanged(int width, int height);

    private native void notifyLayoutChanged(int width, int height, int left, int top);

    private native void notifyTouchEvent(int a, int b, int c, int d);

    public long nativePointer() {
        return nativePtr;
    }

    /** The name of the surface texture of the window placed in parent; 0 while there is none. */
    public static int textureIn(View parent) {
        synchronized (lock) {
            Integer texture = textures.get(parent);
            return texture != null ? texture : 0;
        }
    }

    private void place(View parent, int width, int height) {
        int name;
        synchronized (lock) {
            name = ++lastTexture;
            textures.put(parent != null ? parent : this, name);
        }
        SurfaceTexture texture = new SurfaceTexture(name);
        texture.setDefaultBufferSize(width, height);
        setSurfaceTexture(texture);
        Thread t = new Thread(() -> {
            synchronized (this) {
                if (!stopped) {
                    notifySurfaceTextureAvailable(width, height);
                }
            }
        }, "view-callbacks");
        t.setDaemon(true);
        t.start();
    }

    public static void setContentViewOnUiThread(Activity activity, View view, int width, int height, int x, int y) {
        ((ZelWindow) view).place(null, width, height);
    }

    public static void addViewOnUiThread(Activity activity, ViewGroup parent, View view, int width, int height, int x,
            int y) {
        ((ZelWindow) view).place(parent, width, height);
    }

    public static void setVisibilityOnUiThread(Activity activity, View view, int visibility) {
    }

    public static void setPositionOnUiThread(Activity activity, View view, int width, int height, int x, int y) {
    }

    public static void removeViewOnUiThread(Activity activity, View view) {
    }

    /** No notification reaches the library after this returns (one under way is waited for). */
    public void stopCallbacks() {
        synchronized (this) {
            stopped = true;
        }
    }
}
