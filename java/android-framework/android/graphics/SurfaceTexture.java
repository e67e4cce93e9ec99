package android.graphics;

/**
 * Stand-in for the platform's surface texture: it only knows the size of its buffers, which the
 * native window stand-in reads.
 */
public class SurfaceTexture {
    private int width = 1;
    private int height = 1;

    public SurfaceTexture(int texName) {
    }

    public void setDefaultBufferSize(int width, int height) {
        this.width = width;
        this.height = height;
    }

    public void release() {
    }
}
