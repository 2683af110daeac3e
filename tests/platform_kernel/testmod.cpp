// Loaded by the module tests.
extern "C" __attribute__((visibility("default"))) int P2WTestModuleAnswer() { return 42; }
