// SDL keeps entries of its audio device list across a quit and a new start of its audio
// subsystem, which reopening the output after a lost sound server does.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2-2.0.so\n"; }
