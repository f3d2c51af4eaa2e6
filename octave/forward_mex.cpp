// libmex.so for running the Linux deliverable inside Octave. The module's one
// import from libmex, mexErrMsgIdAndTxt, Octave exports under that very name,
// and the dynamic linker finds it in Octave before any library the module
// needs; this file only meets the module's dependency on libmex.so, so it
// defines nothing that could shadow Octave's.
