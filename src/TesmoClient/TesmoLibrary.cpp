// The shared library libtesmoclient.so is made of every module's static library, linked whole;
// this file gives the library target a translation unit of its own.
extern "C" {
}
