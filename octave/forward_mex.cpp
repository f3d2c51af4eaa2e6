// libmex.so for running the Linux deliverable inside Octave. The module's
// imports from libmex, mexErrMsgIdAndTxt and mexAtExit, Octave exports under
// those very names, and the dynamic linker finds them in Octave before any
// library the module needs; this file only meets the module's dependency on
// libmex.so, so it defines nothing that could shadow Octave's.
