// The host functions the MEX gateway and the study engine's MEX binding
// call, declared from what they need of them; the creation function and
// the dimension count are mapped to their separate-complex,
// 64-bit-dimension names. This is the one place that mapping lives.
//
// The study engine reads its requests by name through the struct, char
// and logical functions below, each under the name and with the behaviour
// its documentation gives. The documentation names no 64-bit-size variant
// of any of them (mxGetFieldByNumber and mxGetString take an index and a
// length, which here are a plan's kind, fewer than 64, and a 16-byte
// buffer), so each is imported under its plain name, which Octave
// exports too.
#pragma once

#include <cstddef>

extern "C" {
typedef struct mxArray_tag mxArray;
typedef std::size_t mwSize;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;
typedef unsigned char mxLogical;  // one byte an element, read as bytes: nonzero is true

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
// Structs: the number of a field (-1: not a struct, or no such field) and
// the value of a field of element `index` (null: not a struct, no such
// element or field, or a field that holds no value, as an empty one may).
bool mxIsStruct(const mxArray* array);
int mxGetFieldNumber(const mxArray* array, const char* name);
mxArray* mxGetFieldByNumber(const mxArray* array, std::size_t index, int number);
// Text: the characters of a char array, a column at a time, into `out`
// with a terminating zero; 0, or 1 (and truncated) when they do not fit or
// the array is not char.
bool mxIsChar(const mxArray* array);
int mxGetString(const mxArray* array, char* out, mwSize length);
// Logicals, and whether an array is of a class by its name (function_handle).
bool mxIsLogical(const mxArray* array);
mxLogical* mxGetLogicals(const mxArray* array);
bool mxIsClass(const mxArray* array, const char* className);
mxArray* mxCreateDoubleMatrix_730(mwSize rows, mwSize columns, mxComplexity complexity);
void mxDestroyArray(mxArray* array);

// From the host's MEX library; does not return.
void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);
// The function the host calls before it unloads the module (clear, or the
// host's exit); a later registration replaces an earlier one.
int mexAtExit(void (*exitFunction)(void));
int mexPrintf(const char* format, ...);  // the host's output, as printf formats it
}

#define mxCreateDoubleMatrix mxCreateDoubleMatrix_730
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_730
