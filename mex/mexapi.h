// The host functions the MEX gateway and the study engine's MEX binding
// call, declared from what they need of them; the creation function and
// the dimension count are mapped to their separate-complex,
// 64-bit-dimension names. This is the one place that mapping lives.
#pragma once

#include <cstddef>

extern "C" {
typedef struct mxArray_tag mxArray;
typedef std::size_t mwSize;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

double* mxGetPr(const mxArray* array);
double* mxGetPi(const mxArray* array);  // null for a real array
double mxGetScalar(const mxArray* array);
std::size_t mxGetNumberOfElements(const mxArray* array);
std::size_t mxGetM(const mxArray* array);  // rows
std::size_t mxGetN(const mxArray* array);  // columns (all but the first dimension)
mwSize mxGetNumberOfDimensions_730(const mxArray* array);  // 2 or more
bool mxIsDouble(const mxArray* array);
bool mxIsSparse(const mxArray* array);
bool mxIsNumeric(const mxArray* array);
bool mxIsComplex(const mxArray* array);
const char* mxGetClassName(const mxArray* array);
mxArray* mxCreateDoubleMatrix_730(mwSize rows, mwSize columns, mxComplexity complexity);
void mxDestroyArray(mxArray* array);

// From the host's MEX library; does not return.
void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);
// The function the host calls before it unloads the module (clear, or the
// host's exit); a later registration replaces an earlier one.
int mexAtExit(void (*exitFunction)(void));
}

#define mxCreateDoubleMatrix mxCreateDoubleMatrix_730
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_730
