// fontconfig keeps its configuration and font cache for the life of the
// process and never frees them; LeakSanitizer reports that as leaks inside
// libfontconfig. They are not ours, and would hide real ones.
extern "C" char const* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
