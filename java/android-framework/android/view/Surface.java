package android.view;

import android.graphics.SurfaceTexture;

/**
 * Stand-in for the platform's surface: it stands on a surface texture, whose buffer size the
 * native window stand-in reads through it.
 */
public class Surface {
    private final SurfaceTexture texture;

    public Surface(SurfaceTexture surfaceTexture) {
        if (surfaceTexture == null) {
            throw new IllegalArgumentException("surfaceTexture must not be null");
        }
        texture = surfaceTexture;
    }

    public void release() {
    }
}
