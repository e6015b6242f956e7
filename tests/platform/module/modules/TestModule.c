/* A module for the loader tests. Its counter starts from zero whenever the module is loaded
   afresh, which tells a real unload from a dropped reference. */
static int counter;

int TestModuleBump(void) { return ++counter; }
