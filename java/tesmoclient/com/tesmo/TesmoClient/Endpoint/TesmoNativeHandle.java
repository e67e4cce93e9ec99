package com.tesmo.TesmoClient.Endpoint;

import java.lang.ref.Cleaner;
import java.util.function.LongConsumer;

/** The native handle copy that one Java object of the package owns: given back through the
 *  class's DestructNative when the object is destroyed or, failing that, collected. The action
 *  holds the pointer and the static native only, never the owner. */
public final class TesmoNativeHandle implements Runnable {
    private static final Cleaner CLEANER = Cleaner.create();

    private volatile long pointer;
    private final LongConsumer destruct;
    private final Cleaner.Cleanable cleanable;

    public TesmoNativeHandle(Object owner, long pointer, LongConsumer destruct) {
        this.pointer = pointer;
        this.destruct = destruct;
        this.cleanable = CLEANER.register(owner, this);
    }

    public long get() {
        return pointer;
    }

    /** Gives the copy back now; later calls do nothing. */
    public void release() {
        cleanable.clean();
    }

    @Override
    public void run() {
        long p = pointer;
        pointer = 0;
        if (p != 0) destruct.accept(p);
    }
}
