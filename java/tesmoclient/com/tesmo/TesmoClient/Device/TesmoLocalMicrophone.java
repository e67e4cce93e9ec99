package com.tesmo.TesmoClient.Device;

/** Not bound to native code yet: a placeholder that keeps its class loadable. */
public class TesmoLocalMicrophone {
    public TesmoLocalMicrophone() {}
}
