// libpulse loses a few small blocks of its own when the sound server dies under a live
// connection, which the stream test does on purpose; depending on the moment of the kill.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }
