/* A crash catcher whose "getRUVDumpCatchMgrExportInterface" gives no manager. */
void* getRUVDumpCatchMgrExportInterface(void) { return 0; }
