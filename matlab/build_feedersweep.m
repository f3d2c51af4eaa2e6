function build_feedersweep(outputFolder)
%BUILD_FEEDERSWEEP  Builds the feedersweep module with the host's mex command.
%   BUILD_FEEDERSWEEP compiles the module from this source tree into the
%   folder of this file, beside the help file feedersweep.m, so that adding
%   that folder to the path makes feedersweep callable.
%   BUILD_FEEDERSWEEP(FOLDER) writes the module to FOLDER instead.
%
%   It runs in MATLAB, which needs a C++17 compiler set up for mex (mex
%   -setup C++) and builds feedersweep.mexa64, .mexmaci64, .mexmaca64 or
%   .mexw64 with the separate-complex array interface (-R2017b) and the
%   release code of the MATLAB running it (R2023b reports 0x2023B), and in
%   GNU Octave, which builds feedersweep.mex with Octave's mex command (its
%   C++ compiler, Octave's own mex.h). The instruction set per platform, as
%   the released modules are built:
%     x86-64 Linux, macOS        solver kernel for AVX2 with fused
%                                multiply-add; everything else for
%                                baseline x86-64, since the gateway checks
%                                the processor before the kernel runs
%     Windows (x86-64)           baseline x86-64, no fused multiply-add
%     arm64 Linux, macOS         NEON, fused multiply-add (part of every
%                                arm64 processor, so no processor check)
%   The compiler never fuses on its own (-ffp-contract=off): the kernel
%   fuses only where its source says so. In MATLAB on Linux the C++ runtime
%   is linked in, as MATLAB ships an older one.
%
%   On any other platform it stops with the error feedersweep:build:platform.
%
%   See also FEEDERSWEEP, MEX.

here = fileparts(mfilename('fullpath'));
root = fileparts(here);
if nargin < 1
    outputFolder = here;
end
inOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
platform = platform_of(computer());

solverFiles = dir(fullfile(root, 'solver', '*.cpp'));
solverSources = fullfile(root, 'solver', {solverFiles.name});
kernel = strcmp({solverFiles.name}, 'kernel.cpp');
gatewaySources = {fullfile(root, 'mex', 'feedersweep.cpp')};
definitions = {['-I' fullfile(root, 'solver')], ...
               sprintf('-DFEEDERSWEEP_RELEASE_CODE=0x%s', release_code(platform, inOctave))};

% Flags of the compiler: the kernel's instruction set, everything else's,
% and those of every file.
kernelFlags = '';
baselineFlags = '';
if strcmp(platform.processor, 'x86_64') && ~strcmp(platform.system, 'windows')
    kernelFlags = '-mavx2 -mfma';
    baselineFlags = '-march=x86-64 -mtune=generic';
    definitions{end + 1} = '-DFEEDERSWEEP_NEEDS_AVX2_FMA';
end
linkFlags = '';
if inOctave
    definitions{end + 1} = '-DFEEDERSWEEP_OCTAVE';
    commonFlags = '-std=c++17 -ffp-contract=off';
    objectExtension = '.o';
elseif strcmp(platform.system, 'windows')
    commonFlags = '/std:c++17 /fp:precise';
    objectExtension = '.obj';
else
    commonFlags = '-std=c++17 -ffp-contract=off';
    objectExtension = '.o';
    if strcmp(platform.system, 'linux')
        gatewaySources{end + 1} = fullfile(root, 'mex', 'glibc_compat.cpp');
        linkFlags = '-static-libstdc++';
    end
end

objectFolder = tempname();
mkdir(objectFolder);
removeObjects = onCleanup(@() rmdir(objectFolder, 's'));
objects = {};
groups = {solverSources(kernel), [kernelFlags ' ' commonFlags]; ...
          solverSources(~kernel), [baselineFlags ' ' commonFlags]};
for g = 1:size(groups, 1)
    for s = 1:numel(groups{g, 1})
        [~, name] = fileparts(groups{g, 1}{s});
        objects{end + 1} = fullfile(objectFolder, [name objectExtension]); %#ok<AGROW>
        compile_source(inOctave, platform, groups{g, 2}, definitions, groups{g, 1}{s}, objects{end});
    end
end
link_module(inOctave, platform, [baselineFlags ' ' commonFlags], linkFlags, definitions, gatewaySources, objects, ...
     outputFolder);
end

function platform = platform_of(name)
% The processor and system, from MATLAB's name of the platform (GLNXA64,
% MACI64, MACA64, PCWIN64) or Octave's GNU triplet (x86_64-pc-linux-gnu,
% aarch64-unknown-linux-gnu, aarch64-apple-darwin23.4.0, x86_64-w64-mingw32).
matlabNames = {'GLNXA64', 'x86_64', 'linux'; 'MACI64', 'x86_64', 'mac'; 'MACA64', 'arm64', 'mac'; ...
               'PCWIN64', 'x86_64', 'windows'};
platform = [];
known = strcmp(matlabNames(:, 1), name);
if any(known)
    platform = struct('name', name, 'processor', matlabNames{known, 2}, 'system', matlabNames{known, 3});
else
    parts = regexp(name, '^(x86_64|aarch64|arm64)-[^-]+-(linux|darwin|mingw32)', 'tokens', 'once');
    if ~isempty(parts)
        processors = struct('x86_64', 'x86_64', 'aarch64', 'arm64', 'arm64', 'arm64');
        systems = struct('linux', 'linux', 'darwin', 'mac', 'mingw32', 'windows');
        platform = struct('name', name, 'processor', processors.(parts{1}), 'system', systems.(parts{2}));
    end
end
if isempty(platform) || (strcmp(platform.processor, 'arm64') && strcmp(platform.system, 'windows'))
    error('feedersweep:build:platform', ...
          ['build_feedersweep does not know the platform %s. It builds for x86-64 Linux, macOS and ' ...
           'Windows and for arm64 Linux and macOS (MATLAB: GLNXA64, MACI64, MACA64, PCWIN64; ' ...
           'Octave: x86_64 or aarch64 on linux-gnu, darwin or, x86_64 only, w64-mingw32).'], name);
end
end

function code = release_code(platform, inOctave)
% The release the module reports: in MATLAB the running one; Octave reports
% none, so a module built there reports that of the released module of its
% platform.
if ~inOctave
    code = upper(version('-release'));
elseif strcmp(platform.system, 'windows')
    code = '2019B';
elseif strcmp(platform.system, 'mac') && strcmp(platform.processor, 'arm64')
    code = '2023B';
elseif strcmp(platform.system, 'mac')
    code = '2020B';
else
    code = '2022B';
end
end

function compile_source(inOctave, platform, flags, definitions, source, object)
if inOctave
    restore = octave_compiler_flags(flags); %#ok<NASGU>
    mex('-c', definitions{:}, source, '-o', object);
else
    mex('-R2017b', matlab_flags(platform, flags), definitions{:}, '-c', '-outdir', fileparts(object), source);
end
end

function link_module(inOctave, platform, flags, linkFlags, definitions, sources, objects, outputFolder)
if inOctave
    restore = octave_compiler_flags(flags); %#ok<NASGU>
    mex(definitions{:}, sources{:}, objects{:}, '-o', fullfile(outputFolder, 'feedersweep'));
else
    options = {matlab_flags(platform, flags)};
    if ~isempty(linkFlags)
        options{end + 1} = ['LDFLAGS=$LDFLAGS ' linkFlags];
    end
    mex('-R2017b', options{:}, definitions{:}, '-outdir', outputFolder, '-output', 'feedersweep', sources{:}, ...
        objects{:});
end
end

function option = matlab_flags(platform, flags)
if strcmp(platform.system, 'windows')
    option = ['COMPFLAGS=$COMPFLAGS ' flags];
else
    option = ['CXXFLAGS=$CXXFLAGS ' flags];
end
end

function restore = octave_compiler_flags(flags)
% Octave's mex takes the compiler's flags from the environment, after its
% own defaults; the caller's setting (or its absence) comes back when the
% result is cleared.
saved = getenv('CXXFLAGS');
defaults = strtrim(mkoctfile('-p', 'CXXFLAGS'));
setenv('CXXFLAGS', [defaults ' ' flags]);
if isempty(saved)
    restore = onCleanup(@() unsetenv('CXXFLAGS'));
else
    restore = onCleanup(@() setenv('CXXFLAGS', saved));
end
end
