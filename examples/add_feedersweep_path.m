function add_feedersweep_path()
%ADD_FEEDERSWEEP_PATH  Puts the feedersweep module and its study functions
%   on the path for the examples, building the module first when there is
%   none: in Octave in the source tree with the CMake preset linux
%   (build/linux/octave); in MATLAB, and in Octave in the release archive
%   (which holds no CMake files), with build_feedersweep (matlab/). Does
%   nothing when feedersweep already is the compiled module.
if exist('feedersweep') == 3 %#ok<EXIST>
    return
end
root = fileparts(fileparts(mfilename('fullpath')));
inOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
if inOctave
    moduleFile = 'feedersweep.oct';
else
    moduleFile = ['feedersweep.' mexext];
end
if inOctave && exist(fullfile(root, 'CMakePresets.json'), 'file')
    moduleFolder = fullfile(root, 'build', 'linux', 'octave');
    if ~exist(fullfile(moduleFolder, moduleFile), 'file')
        fprintf('Building the module for Octave ...\n');
        % The module alone: the tests and benchmarks need packages the
        % examples do not (tools/debian-packages-test). The shell is given
        % no path: it runs in the tree, whatever the tree's name holds.
        here = pwd();
        cd(root);
        try
            status = system(['cmake --preset linux -DFEEDERSWEEP_TESTS=OFF -DFEEDERSWEEP_BENCH=OFF > /dev/null && ', ...
                             'cmake --build --preset linux --target octave_module_folders']);
        catch failure
            cd(here);
            rethrow(failure);
        end
        cd(here);
        if status ~= 0
            error('add_feedersweep_path:build', 'Building the module failed.');
        end
    end
else
    moduleFolder = fullfile(root, 'matlab');
    if ~exist(fullfile(moduleFolder, moduleFile), 'file')
        addpath(moduleFolder);
        build_feedersweep();
    end
end
addpath(moduleFolder);
end
