/* A small shared library standing in for a Direct3D shader compiler in the probe tests. */
int D3DCompilerStubVersion(void) { return 47; }
