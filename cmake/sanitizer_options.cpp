// Linked into every program of the sanitizer build (CMakeLists.txt): options the runtime reads
// before the environment's ASAN_OPTIONS, so they hold in a copy started as root too, which
// clears its environment first thing.
//
// intercept_tls_get_addr=0: GCC 12's runtime takes a dynamic thread-local block that starts 16
// bytes into a page for one with an old glibc header and reads the two words before it as a
// range; with this glibc they are the allocator's own header, and the leak check's tracer dies
// on them at exit (libLLVM's block, on the main thread once the software renderer compiled a
// shader, lands there in a few window test runs in a hundred). Leaks are still reported.

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
