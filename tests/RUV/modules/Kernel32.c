/* A stand-in "Kernel32.dll" for the ARM64 test: IsWow64Process2 names NATIVE_MACHINE as the
   machine's own and AMD64 as the process's (an x64 program under emulation). Built without
   NATIVE_MACHINE it has no IsWow64Process2, as on Windows before 10 version 1511. */
#ifdef NATIVE_MACHINE
int IsWow64Process2(void* process, unsigned short* processMachine, unsigned short* nativeMachine) {
  (void)process;
  *processMachine = 0x8664;
  *nativeMachine = NATIVE_MACHINE;
  return 1;
}
#else
int GetTickCount(void) { return 1; }
#endif
