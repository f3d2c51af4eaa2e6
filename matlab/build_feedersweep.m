function build_feedersweep(outputFolder)
%BUILD_FEEDERSWEEP  Builds the feedersweep module with MATLAB's mex command.
%   BUILD_FEEDERSWEEP compiles the module from this source tree into the
%   folder of this file, beside the help file feedersweep.m, so that adding
%   that folder to the path makes feedersweep callable.
%   BUILD_FEEDERSWEEP(FOLDER) writes the module to FOLDER instead.
%
%   It needs a C++17 compiler set up for mex (mex -setup C++) and builds as
%   the released modules are built: the separate-complex array interface
%   (-R2017b), the release code of the MATLAB running it (R2022b reports
%   0x2022B), and per platform
%     Linux, macOS (x86-64)  solver for AVX2 with fused multiply-add, the
%                            gateway for baseline x86-64, since it checks
%                            the processor before the solver runs; Linux
%                            also links the C++ runtime in, as MATLAB ships
%                            an older one
%     Windows                baseline x86-64, no fused multiply-add
%
%   See also FEEDERSWEEP, MEX.

here = fileparts(mfilename('fullpath'));
root = fileparts(here);
if nargin < 1
    outputFolder = here;
end
solverFiles = dir(fullfile(root, 'solver', '*.cpp'));
solverSources = fullfile(root, 'solver', {solverFiles.name});
gatewaySources = {fullfile(root, 'mex', 'feedersweep.cpp')};
common = {'-R2017b', ['-I' fullfile(root, 'solver')], ...
          ['-DFEEDERSWEEP_RELEASE_CODE=0x' upper(version('-release'))]};

switch computer('arch')
    case 'glnxa64'
        solverFlags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -mavx2 -mfma -ffp-contract=fast'};
        gatewayFlags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -march=x86-64 -mtune=generic', ...
                        '-DFEEDERSWEEP_NEEDS_AVX2_FMA', 'LDFLAGS=$LDFLAGS -static-libstdc++'};
        gatewaySources{end + 1} = fullfile(root, 'mex', 'glibc_compat.cpp');
    case 'maci64'
        solverFlags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -mavx2 -mfma -ffp-contract=fast'};
        gatewayFlags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -march=x86-64 -mtune=generic', ...
                        '-DFEEDERSWEEP_NEEDS_AVX2_FMA'};
    case 'win64'
        solverFlags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
        gatewayFlags = solverFlags;
    otherwise
        error('build_feedersweep:platform', 'feedersweep is built for x86-64 Linux, macOS and Windows, not %s.', ...
              computer('arch'));
end

objectFolder = tempname;
mkdir(objectFolder);
removeObjects = onCleanup(@() rmdir(objectFolder, 's'));
mex(common{:}, solverFlags{:}, '-c', '-outdir', objectFolder, solverSources{:});
objects = dir(fullfile(objectFolder, ['*' objectExtension()]));
objects = fullfile(objectFolder, {objects.name});
mex(common{:}, gatewayFlags{:}, '-outdir', outputFolder, '-output', 'feedersweep', gatewaySources{:}, objects{:});
end

function extension = objectExtension()
if ispc
    extension = '.obj';
else
    extension = '.o';
end
end
