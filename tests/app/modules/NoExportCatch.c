/* A crash catcher without its export. */
int catchHelperWithoutExport(void) { return 0; }
