function post_install(desc)
% Called by pkg install once the files are in place: moves the help file
% beside the module. The oct-file takes its help from the m-file of its name
% in its own folder; pkg puts m-files in the package's folder and
% compiled files in its architecture's folder (as pkg names it, the host
% type and the interpreter's API). fopen and fwrite, not movefile, which
% hands the names to a shell.
archFolder = fullfile(desc.archprefix, [__octave_config_info__('canonical_host_type') '-' ...
                                        __octave_config_info__('api_version')]);
source = fullfile(desc.dir, 'feedersweep.m');
target = fullfile(archFolder, 'feedersweep.m');
if ~exist(fullfile(archFolder, 'feedersweep.oct'), 'file')
    error('feedersweep:build:output', 'pkg install put no feedersweep.oct in %s.', archFolder);
end
[input, message] = fopen(source, 'r');
if input < 0
    error('feedersweep:build:output', 'Cannot read %s: %s', source, message);
end
text = fread(input, Inf, 'uint8=>uint8');
fclose(input);
[output, message] = fopen(target, 'w');
if output < 0
    error('feedersweep:build:output', 'Cannot write %s: %s', target, message);
end
fwrite(output, text, 'uint8');
fclose(output);
% fwrite and fclose report no failed write (a full disk leaves a short
% file), so the size is read back; unlink, as delete takes a pattern.
output = fopen(target, 'r');
written = 0;
if output >= 0
    fseek(output, 0, 'eof');
    written = ftell(output);
    fclose(output);
end
if written ~= numel(text)
    error('feedersweep:build:output', 'Could not write all of %s: %d of its %d bytes were written.', target, ...
          written, numel(text));
end
unlink(source);
end
