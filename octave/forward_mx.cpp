// libmx.so for running the Linux deliverable inside Octave. Octave exports the
// module's other imports under their MATLAB names, and the dynamic linker finds
// those in Octave itself first (the study engine's struct, char and logical
// functions, under their plain names, among them); only the separate-complex
// creation function and the study engine's dimension count have names Octave
// lacks. Octave's
// own creation function makes separate real and imaginary storage, as the
// module expects.
#include <cstddef>

#include <mex.h>

extern "C" mxArray* mxCreateDoubleMatrix_730(std::size_t rows, std::size_t columns, mxComplexity complexity) {
    return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns), complexity);
}

extern "C" std::size_t mxGetNumberOfDimensions_730(const mxArray* array) {
    return static_cast<std::size_t>(mxGetNumberOfDimensions(array));
}
