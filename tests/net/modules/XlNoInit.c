/* An engine module without "XL_Init" (its other entry points would do nothing). */
int XL_UnInit(void) { return 1; }
int XL_CreateTask(void* params) { return params != 0; }
