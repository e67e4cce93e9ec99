package android.view;

import android.graphics.SurfaceTexture;

/**
 * Stand-in for the platform's texture view: it has a surface texture once one was given to it
 * (on a device, once its window was laid out), and none before.
 */
public class TextureView extends View {
    private volatile SurfaceTexture surfaceTexture;

    public TextureView() {
    }

    public SurfaceTexture getSurfaceTexture() {
        return surfaceTexture;
    }

    public void setSurfaceTexture(SurfaceTexture texture) {
        surfaceTexture = texture;
    }
}
