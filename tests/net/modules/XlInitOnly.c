/* An engine module that initialises and offers nothing else. */
int XL_Init(void) { return 1; }
