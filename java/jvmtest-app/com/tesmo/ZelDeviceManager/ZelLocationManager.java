package com.tesmo.ZelDeviceManager;

import android.content.Context;

/**
 * The location peer as a test scripts it: the position it reports, whether updates are on, and
 * a count of polls that a test can wait for (bounded).
 */
public final class ZelLocationManager {
    private static final Object lock = new Object();
    private static double latitude;
    private static double longitude;
    private static double altitude;
    private static int polls;
    private static int startCalls;
    private static int stopCalls;
    private static long address;

    public ZelLocationManager(Context context) {
    }

    public static void place(double lat, double lon, double alt) {
        synchronized (lock) {
            latitude = lat;
            longitude = lon;
            altitude = alt;
        }
    }

    public static void reset() {
        synchronized (lock) {
            latitude = 0;
            longitude = 0;
            altitude = 0;
            polls = 0;
            startCalls = 0;
            stopCalls = 0;
            address = 0;
        }
    }

    /** Waits until n polls have happened in all; false when they have not within the time. */
    public static boolean awaitPolls(int n, long timeoutMillis) throws InterruptedException {
        long deadline = System.currentTimeMillis() + timeoutMillis;
        synchronized (lock) {
            while (polls < n) {
                long left = deadline - System.currentTimeMillis();
                if (left <= 0) {
                    return false;
                }
                lock.wait(left);
            }
            return true;
        }
    }

    public static int polls() {
        synchronized (lock) {
            return polls;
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

    public static long address() {
        synchronized (lock) {
            return address;
        }
    }

    public void setAddress(long a) {
        synchronized (lock) {
            address = a;
        }
    }

    public void startUpdates() {
        synchronized (lock) {
            ++startCalls;
        }
    }

    public void stopUpdates() {
        synchronized (lock) {
            ++stopCalls;
        }
    }

    public double getLatitude() {
        synchronized (lock) {
            return latitude;
        }
    }

    public double getLongitude() {
        synchronized (lock) {
            return longitude;
        }
    }

    /** Read last of the three: a poll is counted when it is complete. */
    public double getAltitude() {
        synchronized (lock) {
            ++polls;
            lock.notifyAll();
            return altitude;
        }
    }
}
