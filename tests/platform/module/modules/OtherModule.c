/* A second module for the loader tests, with an export of its own. */
int OtherModuleValue(void) { return 42; }
