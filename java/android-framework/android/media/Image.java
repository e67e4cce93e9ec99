package android.media;

import java.nio.ByteBuffer;

/**
 * Stand-in for the platform's camera picture: the members that native code looks up, with the
 * platform's meaning. Each plane's pixels lie in a direct buffer.
 */
public abstract class Image {
    /** The planes of the picture, luma first. */
    public abstract Plane[] getPlanes();

    public abstract int getWidth();

    public abstract int getHeight();

    /** One plane: a direct buffer with the distance between rows and between samples in bytes. */
    public abstract static class Plane {
        public abstract int getRowStride();

        public abstract int getPixelStride();

        public abstract ByteBuffer getBuffer();
    }
}
