// The C++ runtime linked into the module reads this flag to skip atomic
// reference counting in single-threaded programs. glibc has provided it only
// since 2.32, newer than several distributions MATLAB supports; defining it
// here (hidden by the version script) keeps the module loadable there. Zero
// means "assume threads", which is always correct.
extern "C" {
char __libc_single_threaded = 0;
}
