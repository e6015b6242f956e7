/* A module that loads but exports no "GetVIPExport". */
int NoExportModuleAnswer(void) { return 42; }
