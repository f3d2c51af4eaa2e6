"""The plan digest of feedersweep_cases (study/digest.cpp, and the m-code's
tests/octave/number_digest.m) computed again in exact integers, outside
MATLAB and Octave: the value
test_fingerprint.m pins for its plan of a complex base, a spread and a seed.
Run: python3 digest_oracle.py"""
import struct
def words_of(v):
    kind, shape, contents = v
    sh = []
    for d in shape: sh += list(struct.unpack('<4H', struct.pack('<d', float(d))))
    return [kind, len(sh)] + sh + contents
def num(vals, shape, cplx=False):
    if cplx:
        xs = [complex(x).real for x in vals] + [complex(x).imag for x in vals]
    else:
        xs = [float(x) for x in vals]
    c = []
    for x in xs:
        if x == 0: x = 0.0
        c += list(struct.unpack('<4H', struct.pack('<d', x)))
    return (3 if cplx else 2, shape, c)
def text(s): return (1, [1, len(s)], [ord(ch) for ch in s])
def digest(values):
    w = []
    for v in values: w += words_of(v)
    w = words_of(num([len(w)], [1,1])) + w
    B = 512
    w += [0] * ((-len(w)) % B)
    out = []
    for P, M, h in [(67108859, 48271, 1), (67108837, 69621, 2)]:
        st = 12345 + h; co = []
        for k in range(B):
            st = st * M % 2147483647; co.append(1 + st % (P - 1))
        ch = 0
        for b in range(len(w)//B):
            blk = sum(w[b*B+i]*co[i] for i in range(B)) % P
            ch = (ch * 65599 + blk + 1) % P
        out.append(ch)
    return '%07x%07x' % tuple(out)
# (1:35)' * (1 + 0.5i), 'Seed', 7, 'Spread', [0.9 1.1]: format, base, Profile,
# Cycle, Spread, Seed, the number of kinds.
base = [k*(1+0.5j) for k in range(1,36)]
vals = [text('feedersweep_cases plan 1'), num(base, [35,1], True), num([], [0,0]), num([0], [1,1]), num([0.9,1.1],[1,2]), num([7],[1,1]), num([0],[1,1])]
print(digest(vals))
