/* An engine module whose "XL_Init" refuses. */
int XL_Init(void) { return 0; }
int XL_UnInit(void) { return 1; }
