/* A module whose "GetVIPExport" gives no main interface. */
void* GetVIPExport(void) { return 0; }
