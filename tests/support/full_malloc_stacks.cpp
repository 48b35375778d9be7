// Linked into the test programs that run GStreamer. GLib is built without
// frame pointers, so AddressSanitizer's fast unwinder stops at g_malloc and a
// leak report cannot tell GLib's deliberate leaks (tests/lsan.supp) from
// ours. Full unwinding slows every allocation, so only these programs pay it.
// Without AddressSanitizer nothing reads this.
extern "C" char const* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
