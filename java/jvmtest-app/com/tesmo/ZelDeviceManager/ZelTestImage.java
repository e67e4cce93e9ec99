package com.tesmo.ZelDeviceManager;

import android.media.Image;
import java.nio.ByteBuffer;

/**
 * A picture whose planes are windows of one direct buffer: plane i starts at offsets[i] and
 * spans lengths[i] bytes, with its own row and pixel strides.
 */
public final class ZelTestImage extends Image {
    private final int width;
    private final int height;
    private final Plane[] planes;

    public ZelTestImage(int width, int height, ByteBuffer memory, int[] offsets, int[] lengths, int[] rowStrides,
            int[] pixelStrides) {
        this.width = width;
        this.height = height;
        planes = new Plane[offsets.length];
        for (int i = 0; i < offsets.length; ++i) {
            ByteBuffer window = memory.duplicate();
            window.position(offsets[i]);
            window.limit(offsets[i] + lengths[i]);
            planes[i] = new TestPlane(window.slice(), rowStrides[i], pixelStrides[i]);
        }
    }

    /** A direct buffer holding the bytes. */
    public static ByteBuffer direct(byte[] bytes) {
        ByteBuffer b = ByteBuffer.allocateDirect(bytes.length);
        b.put(bytes);
        b.rewind();
        return b;
    }

    @Override
    public Plane[] getPlanes() {
        return planes.clone();
    }

    @Override
    public int getWidth() {
        return width;
    }

    @Override
    public int getHeight() {
        return height;
    }

    private static final class TestPlane extends Plane {
        private final ByteBuffer buffer;
        private final int rowStride;
        private final int pixelStride;

        TestPlane(ByteBuffer buffer, int rowStride, int pixelStride) {
            this.buffer = buffer;
            this.rowStride = rowStride;
            this.pixelStride = pixelStride;
        }

        @Override
        public int getRowStride() {
            return rowStride;
        }

        @Override
        public int getPixelStride() {
            return pixelStride;
        }

        @Override
        public ByteBuffer getBuffer() {
            return buffer;
        }
    }
}
