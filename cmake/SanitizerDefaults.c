/* Linked into every program of a sanitised build: the sanitiser runtime's defaults.
 *
 * GCC 12's runtime follows each dynamic TLS block through __tls_get_addr and takes one that
 * happens to start 16 bytes into a page for a block with the header glibc 2.19 put before it:
 * it then hands the leak checker a range read from those bytes. At exit the checker's tracer
 * dies in that range ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal
 * error") and the program fails with no leak found; a program that loads modules by dlopen
 * meets it now and then. Not following __tls_get_addr leaves those blocks out of the scan; the
 * leak check still reads every thread's stack and static TLS. An ASAN_OPTIONS of the caller
 * still decides every other flag (and this one, where it names it). */
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "intercept_tls_get_addr=0"; }
