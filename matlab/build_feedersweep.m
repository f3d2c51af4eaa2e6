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
%   release code of the MATLAB running it (R2023b reports 0x2023B), and
%   beside it the study functions' engine feedersweep_engine, and in
%   GNU Octave, which builds the oct-file feedersweep.oct with Octave's
%   mkoctfile (Octave's own interface, which reads Octave's arrays in
%   place; the same function, messages and results as the MEX file), and
%   beside it the study functions' engine feedersweep_engine.oct. The
%   Octave package's Makefile runs it too. The instruction set per
%   platform, as the released modules are built:
%     x86-64 Linux, macOS        solver kernel for AVX2 with fused
%                                multiply-add; everything else for
%                                baseline x86-64, since the gateway checks
%                                the processor before the kernel runs
%     x86-64 Linux also          the kernel a second time for AVX-512
%                                with fused multiply-add (eight cases per
%                                register), taken where the processor and
%                                the system run it
%     Windows (x86-64)           baseline x86-64, no fused multiply-add
%     arm64 Linux, macOS         NEON, fused multiply-add (part of every
%                                arm64 processor, so no processor check)
%   The compiler never fuses on its own (-ffp-contract=off): the kernel
%   fuses only where its source says so. In MATLAB on Linux the C++ runtime
%   is linked in, as MATLAB ships an older one.
%
%   The sources are compiled in a fresh temporary folder and the modules
%   are copied out, so the source tree and FOLDER may have any name:
%   Octave's mkoctfile and MATLAB's mex build command lines as text, which
%   are given no name of the caller's. In MATLAB the temporary folder (under
%   TMPDIR) must have a plain name, and FOLDER may hold no *.
%
%   Errors: feedersweep:build:platform on any other platform. In Octave
%   also feedersweep:build:noCompiler when mkoctfile or its C++ compiler is
%   missing and feedersweep:build:compile when a compile or the link fails,
%   both with the compiler's own output; feedersweep:build:output when
%   FOLDER cannot be written; feedersweep:build:unsafeName for a source file
%   whose name is not a plain word (in MATLAB also for a temporary folder
%   whose name is not, or a FOLDER holding *). A failed build writes no
%   module.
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
% Each system's part of the threads layer goes into that system's build
% alone, as CMake chooses it (solver/CMakeLists.txt).
systemFiles = struct('linux', {{'workers_linux.cpp', 'workers_placement_linux.cpp', 'workers_posix.cpp'}}, ...
                     'mac', {{'workers_macos.cpp', 'workers_posix.cpp'}}, 'windows', {{'workers_windows.cpp'}});
otherSystems = setdiff([systemFiles.linux, systemFiles.mac, systemFiles.windows], systemFiles.(platform.system));
solverFiles = solverFiles(~ismember({solverFiles.name}, otherSystems));
% The kernel and its second compilation for the wide lanes, which only
% x86-64 Linux builds.
wide = strcmp({solverFiles.name}, 'kernel_wide.cpp');
if ~(strcmp(platform.processor, 'x86_64') && strcmp(platform.system, 'linux'))
    solverFiles = solverFiles(~wide);
    wide = false(1, numel(solverFiles));
end
kernel = strcmp({solverFiles.name}, 'kernel.cpp');
% The call room (call/: the rules and the failure every binding reports)
% and the study core (study/), each compiled once, as CMake's fs_call and
% fs_study: the module links the call room, the engine the study core and
% the call room, both over the same solver objects.
callFiles = dir(fullfile(root, 'call', '*.cpp'));
callFiles = strcat('call/', {callFiles.name});
studyFiles = dir(fullfile(root, 'study', '*.cpp'));
studyFiles = strcat('study/', {studyFiles.name});
definitions = {};

% Flags of the compiler: the kernel's instruction set, everything else's,
% and those of every file.
kernelFlags = '';
wideFlags = '';
baselineFlags = '';
if strcmp(platform.processor, 'x86_64') && ~strcmp(platform.system, 'windows')
    kernelFlags = '-mavx2 -mfma';
    baselineFlags = '-march=x86-64 -mtune=generic';
    definitions{end + 1} = '-DFEEDERSWEEP_NEEDS_AVX2_FMA';
end
if any(wide)
    wideFlags = '-mavx512f -mavx512dq -mavx512vl -mfma';
    definitions{end + 1} = '-DFEEDERSWEEP_WIDE_LANES';
end
rest = ~kernel & ~wide;
if inOctave
    commonFlags = '-std=c++17 -ffp-contract=off';
    groups = {{solverFiles(kernel).name}, [kernelFlags ' ' commonFlags]; ...
              {solverFiles(wide).name}, [wideFlags ' ' commonFlags]; ...
              {solverFiles(rest).name}, [baselineFlags ' ' commonFlags]};
    build_in_octave(root, groups, [callFiles, studyFiles], [baselineFlags ' ' commonFlags], definitions, ...
                    outputFolder);
    return
end

definitions{end + 1} = sprintf('-DFEEDERSWEEP_RELEASE_CODE=0x%s', upper(version('-release')));
gatewayFiles = {'mex/feedersweep.cpp'};
linkFlags = '';
if strcmp(platform.system, 'windows')
    commonFlags = '/std:c++17 /fp:precise';
    objectExtension = '.obj';
else
    commonFlags = '-std=c++17 -ffp-contract=off';
    objectExtension = '.o';
    if strcmp(platform.system, 'linux')
        gatewayFiles{end + 1} = 'mex/glibc_compat.cpp';
        linkFlags = '-static-libstdc++';
    end
end
% As in Octave: mex builds its compiler's command lines as text, so the
% sources are compiled in a fresh folder on relative names of this
% script's own, every file into an object of its own (mex compiles sources
% it is asked to link in a temporary folder), and the modules are copied
% out. mex may make those names absolute, so the fresh folder itself, under
% TMPDIR, must have a plain name.
if any(outputFolder == '*')
    error('feedersweep:build:unsafeName', ['build_feedersweep cannot write into %s: MATLAB''s movefile and ' ...
          'delete take * as a wildcard.'], outputFolder);
end
buildFolder = fresh_build_folder(root, {'solver', 'call', 'study', 'mex'});
removeBuildFolder = onCleanup(@() rmdir(buildFolder, 's'));
if ~is_plain_name(buildFolder)
    error('feedersweep:build:unsafeName', ['build_feedersweep builds in %s, whose name mex may hand to a ' ...
          'shell; set TMPDIR to a folder whose name holds only letters, digits and -+=.,/_'], buildFolder);
end
previous = pwd();
cd(buildFolder);
returnToCaller = onCleanup(@() cd(previous));
definitions = [definitions, {'-Isolver', '-Icall', '-Istudy'}];
mkdir('objects');
compile = @(flags, source) mex('-R2017b', matlab_flags(platform, flags), definitions{:}, '-c', '-outdir', ...
                               'objects', plain_name(source));
objectOf = @(source) fullfile('objects', [name_of(source) objectExtension]);
baseline = [baselineFlags ' ' commonFlags];
groups = {{solverFiles(kernel).name}, [kernelFlags ' ' commonFlags]; ...
          {solverFiles(wide).name}, [wideFlags ' ' commonFlags]; ...
          {solverFiles(rest).name}, baseline};
solverObjects = {};
for g = 1:size(groups, 1)
    for s = 1:numel(groups{g, 1})
        source = ['solver/' groups{g, 1}{s}];
        compile(groups{g, 2}, source);
        solverObjects{end + 1} = objectOf(source); %#ok<AGROW>
    end
end
% The study functions' engine beside the module: its binding over the study
% core, the call room and the same solver objects. Every one of these for
% baseline x86-64: the call room and the engine check the processor.
engineFiles = [{'mex/feedersweep_engine.cpp'}, gatewayFiles(2:end)];
for source = [gatewayFiles, engineFiles(1), callFiles, studyFiles]
    compile(baseline, source{1});
end
options = {matlab_flags(platform, baseline)};
if ~isempty(linkFlags)
    options{end + 1} = ['LDFLAGS=$LDFLAGS ' linkFlags];
end
callObjects = cellfun(objectOf, callFiles, 'UniformOutput', false);
gatewayObjects = [cellfun(objectOf, gatewayFiles, 'UniformOutput', false), callObjects];
engineObjects = [cellfun(objectOf, [engineFiles, studyFiles], 'UniformOutput', false), callObjects];
cellfun(@plain_name, [gatewayObjects, engineObjects, solverObjects], 'UniformOutput', false);
mex('-R2017b', options{:}, '-outdir', '.', '-output', 'feedersweep', gatewayObjects{:}, solverObjects{:});
mex('-R2017b', options{:}, '-outdir', '.', '-output', 'feedersweep_engine', engineObjects{:}, solverObjects{:});
install_module(fullfile(buildFolder, ['feedersweep.' mexext]), outputFolder);
install_module(fullfile(buildFolder, ['feedersweep_engine.' mexext]), outputFolder);
end

function name = name_of(file)
[~, name] = fileparts(file);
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

function option = matlab_flags(platform, flags)
if strcmp(platform.system, 'windows')
    option = ['COMPFLAGS=$COMPFLAGS ' flags];
else
    option = ['CXXFLAGS=$CXXFLAGS ' flags];
end
end

function build_in_octave(root, groups, coreFiles, baselineFlags, definitions, outputFolder)
% Octave's mex and mkoctfile hand their arguments to a shell unquoted, so no
% name the caller chose may reach them: the sources are copied into a fresh
% folder, the compiler runs there on relative names of this script's own,
% and the module is copied out with fopen and fwrite (Octave's copyfile and
% movefile go through a shell as well). The caller's folder, sources and
% output folder can then be named anything.
mkoctfilePath = fullfile(feval('__octave_config_info__', 'bindir'), 'mkoctfile');
if ~exist(mkoctfilePath, 'file') && ~exist([mkoctfilePath feval('__octave_config_info__', 'EXEEXT')], 'file')
    error('feedersweep:build:noCompiler', ...
          ['Octave''s compiler wrapper %s is missing (on Debian and Ubuntu it comes with the package ' ...
           'liboctave-dev).'], mkoctfilePath);
end
buildFolder = fresh_build_folder(root, {'solver', 'call', 'study', 'octave'});
removeBuildFolder = onCleanup(@() rmdir(buildFolder, 's'));
compile_in(buildFolder, mkoctfilePath, groups, coreFiles, baselineFlags, definitions);
install_module(fullfile(buildFolder, 'feedersweep.oct'), outputFolder);
install_module(fullfile(buildFolder, 'feedersweep_engine.oct'), outputFolder);
end

function buildFolder = fresh_build_folder(root, folders)
% A new temporary folder holding copies of the C++ sources of the tree's
% FOLDERS, under the same relative names; the caller removes it.
buildFolder = tempname();
[made, message] = mkdir(buildFolder);
if ~made
    error('feedersweep:build:output', 'build_feedersweep cannot create its build folder %s: %s', buildFolder, ...
          message);
end
for folder = folders
    mkdir(fullfile(buildFolder, folder{1}));
    files = [dir(fullfile(root, folder{1}, '*.cpp')); dir(fullfile(root, folder{1}, '*.cc')); ...
             dir(fullfile(root, folder{1}, '*.h'))];
    for f = 1:numel(files)
        copy_file(fullfile(root, folder{1}, files(f).name), fullfile(buildFolder, folder{1}, files(f).name));
    end
end
end

function compile_in(buildFolder, mkoctfilePath, groups, coreFiles, baselineFlags, definitions)
% Runs in the build folder and returns to the caller's folder, also when a
% compile fails. Each row of groups: the solver's files compiled with one
% set of flags; coreFiles: the call room's and the study core's, each
% compiled once for the baseline and linked into the binding that needs it.
previous = pwd();
cd(buildFolder);
returnToCaller = onCleanup(@() cd(previous));
savedFlags = getenv('CXXFLAGS');
restoreFlags = onCleanup(@() restore_variable('CXXFLAGS', savedFlags));
compiler = strtrim(run_mkoctfile(mkoctfilePath, {'-p', 'CXX'}));
% CXX may be a command of several words (ccache g++), each a plain name:
% mkoctfile itself hands it to a shell.
words = strsplit(compiler, ' ');
words = words(~cellfun(@isempty, words));
for w = 1:numel(words)
    if ~is_plain_name(words{w})
        error('feedersweep:build:unsafeName', ['build_feedersweep runs Octave''s compiler (mkoctfile -p CXX, ' ...
              '"%s") only when each of its words is a plain name, since mkoctfile hands it to a shell.'], compiler);
    end
end
[status, output] = system([strjoin(cellfun(@shell_quoted, words, 'UniformOutput', false), ' ') ' --version 2>&1']);
if status ~= 0
    error('feedersweep:build:noCompiler', ...
          'Octave''s C++ compiler "%s" (mkoctfile -p CXX) does not run (status %d):\n%s', compiler, status, ...
          strtrim(output));
end
% mkoctfile takes the compiler's flags from the environment, after its own
% defaults.
defaults = strtrim(run_mkoctfile(mkoctfilePath, {'-p', 'CXXFLAGS'}));
objects = {};
for g = 1:size(groups, 1)
    setenv('CXXFLAGS', [defaults ' ' groups{g, 2}]);
    for s = 1:numel(groups{g, 1})
        [~, name] = fileparts(groups{g, 1}{s});
        objects{end + 1} = [name '.o']; %#ok<AGROW>
        run_mkoctfile(mkoctfilePath, ['-c', definitions, '-Isolver', ['solver/' groups{g, 1}{s}], '-o', ...
                                      objects(end)]);
    end
end
% The other sources too are compiled one by one into objects here: given
% sources to link, mkoctfile compiles them into objects under TMPDIR, whose
% name it hands to the shell unquoted. The bindings are compiled for the
% baseline as well: they describe the inputs before the processor check.
setenv('CXXFLAGS', [defaults ' ' baselineFlags]);
solverObjects = objects;
compiled = struct();
sources = [coreFiles, {'octave/feedersweep.cc', 'octave/feedersweep_engine.cc'}];
for s = 1:numel(sources)
    [folder, name] = fileparts(sources{s});
    compiled.(name) = [folder '_' name '.o'];
    run_mkoctfile(mkoctfilePath, ['-c', definitions, '-Isolver', '-Icall', '-Istudy', sources(s), '-o', ...
                                  {compiled.(name)}]);
end
objectsOf = @(files) cellfun(@(file) compiled.(name_of(file)), files, 'UniformOutput', false);
callObjects = objectsOf(coreFiles(strncmp(coreFiles, 'call/', 5)));
studyObjects = objectsOf(coreFiles(strncmp(coreFiles, 'study/', 6)));
run_mkoctfile(mkoctfilePath, [{compiled.feedersweep}, callObjects, solverObjects, '-o', 'feedersweep']);
% The study functions' engine: a binding of its own over the study core,
% the call room and the same solver objects.
run_mkoctfile(mkoctfilePath, [{compiled.feedersweep_engine}, studyObjects, callObjects, solverObjects, '-o', ...
                              'feedersweep_engine']);
end

function output = run_mkoctfile(mkoctfilePath, arguments)
% mkoctfile through the shell with the compiler's messages caught (mkoctfile
% and mex let them through to the terminal and end in their own error),
% every argument a plain word.
cellfun(@plain_name, arguments, 'UniformOutput', false);
[status, output] = system([shell_quoted(mkoctfilePath) sprintf(' %s', arguments{:}) ' 2>&1']);
if status ~= 0
    error('feedersweep:build:compile', 'build_feedersweep: mkoctfile%s failed (status %d):\n%s', ...
          sprintf(' %s', arguments{:}), status, strtrim(output));
end
if ~any(strcmp(arguments, '-p'))
    printf('%s', output);
end
end

function name = plain_name(name)
% NAME, refused unless it is a plain name: mkoctfile and mex hand the names
% they are given to a shell.
if ~is_plain_name(name)
    error('feedersweep:build:unsafeName', ...
          'build_feedersweep passes only plain names to mkoctfile and mex, which hand them to a shell: "%s" is not one.', ...
          name);
end
end

function plain = is_plain_name(name)
% A name no shell acts on: letters, digits and -+=.,/_ (on Windows also a
% folder's \ and a drive's colon).
pattern = '^[-+=.,/\w]+$';
if ispc()
    pattern = '^[-+=.,/\\:\w]+$';
end
plain = ~isempty(regexp(name, pattern, 'once'));
end

function quoted = shell_quoted(name)
% A name quoted for the shell Octave's system runs: sh on Unix, cmd on
% Windows (where a name cannot hold a double quote, but cmd expands
% %VARIABLE% even inside double quotes, so a name holding % is refused).
if ispc()
    if any(name == '%')
        error('feedersweep:build:unsafeName', ['build_feedersweep cannot hand %s to cmd, which reads %% in it ' ...
              'as a variable.'], name);
    end
    quoted = ['"' name '"'];
else
    quoted = ['''' strrep(name, '''', '''\''''') ''''];
end
end

function install_module(built, outputFolder)
% Written beside its destination and renamed over it, so that a module a
% running Octave has mapped is replaced, not overwritten in place.
if ~exist(outputFolder, 'dir')
    [made, message] = mkdir(outputFolder);
    if ~made
        error('feedersweep:build:output', 'build_feedersweep cannot create the folder %s: %s', outputFolder, message);
    end
end
[~, name, extension] = fileparts(built);
target = fullfile(outputFolder, [name extension]);
partial = tempname(outputFolder, [name '-']);
% By its exact name whatever ends the build: Octave's delete takes a name
% as a pattern, and the output folder's name is the caller's.
removePartial = onCleanup(@() remove_file(partial));
copy_file(built, partial);
if exist('OCTAVE_VERSION', 'builtin') == 0
    % MATLAB's movefile runs no shell (Octave's does) and replaces a file.
    [moved, message] = movefile(partial, target, 'f');
    failed = ~moved;
else
    [failed, message] = rename(partial, target);
    if failed && ispc() && exist(target, 'file')
        % Windows renames onto no existing file.
        unlink(target);
        [failed, message] = rename(partial, target);
    end
end
if failed
    error('feedersweep:build:output', 'build_feedersweep cannot write %s: %s', target, message);
end
end

function remove_file(name)
% By the exact name: Octave's delete takes it as a pattern.
if exist(name, 'file')
    if exist('OCTAVE_VERSION', 'builtin') == 0
        delete(name);
    else
        unlink(name);
    end
end
end

function copy_file(source, target)
[input, message] = fopen(source, 'r');
if input < 0
    error('feedersweep:build:output', 'build_feedersweep cannot read %s: %s', source, message);
end
bytes = fread(input, Inf, 'uint8=>uint8');
fclose(input);
[output, message] = fopen(target, 'w');
if output < 0
    error('feedersweep:build:output', 'build_feedersweep cannot write %s: %s', target, message);
end
fwrite(output, bytes, 'uint8');
fclose(output);
% Octave's fwrite and fclose report no failed write (a full disk leaves a
% short file), so the size is read back.
output = fopen(target, 'r');
written = 0;
if output >= 0
    fseek(output, 0, 'eof');
    written = ftell(output);
    fclose(output);
end
if written ~= numel(bytes)
    remove_file(target);
    error('feedersweep:build:output', ['build_feedersweep could not write all of %s: %d of its %d bytes were ', ...
          'written (is the disk full?).'], target, written, numel(bytes));
end
end

function restore_variable(name, value)
% The caller's setting, or its absence, as it was.
if isempty(value)
    unsetenv(name);
else
    setenv(name, value);
end
end
