package android.graphics;

/**
 * Stand-in for the platform's surface texture: it knows the size of its buffers and the texture
 * name it was made with, which the native window stand-in reads (the name is what an application
 * reads the drawn pixels back by).
 */
public class SurfaceTexture {
    private final int texName;
    private int width = 1;
    private int height = 1;

    public SurfaceTexture(int texName) {
        this.texName = texName;
    }

    public void setDefaultBufferSize(int width, int height) {
        this.width = width;
        this.height = height;
    }

    public void release() {
    }
}
