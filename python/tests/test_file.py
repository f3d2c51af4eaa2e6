"""The study file from Python: feedersweep.save's files loaded by Octave
with every field, class and bit of feedersweep_study's own result for the
same study, and joined by feedersweep_merge; Octave's own files (the
compressed ones of tests/fixtures/saved_40febd9, and one feedersweep_study
saves with 'Output' here) read by the core's reader with every field; a
save that fails leaving its name as it was and nothing beside it; names a
shell would take apart saved by their exact names; what no result holds
refused by identifier."""

import os
import resource
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import feedersweep
from conftest import SOURCE, octave_module_dir
from test_study import (FLAT, HARD_LOADS, HARD_V0, LOADS, PLAN, PLAN_IN_OCTAVE, RAISED, Z, cases_of, day,
                        octave_options, write_doubles)
from feedersweep import _feedersweep

# name, loads, V0, options: each saved by Python and by feedersweep_study.
FILE_STUDIES = [
    ("a case that does not settle and a NaN case, S, V and I kept", HARD_LOADS, HARD_V0,
     {"keep": ("S", "V", "I")}),
    ("real loads and start, a base voltage and a band", LOADS.real.copy(), FLAT.real.copy(),
     {"base_voltage": 12500.0, "band": (0.97, 1.01)}),
    ("a start per case, raised, V kept", day(300, 4), np.tile(RAISED, (300, 1)), {"keep": ("V",)}),
    ("a plan of 600 cases", PLAN, FLAT, {"keep": ("I",)}),
    ("one case", LOADS[:1], FLAT, {}),
]

# Every field of a value, recursively, as one line each: its path, class,
# rows x columns, whether complex, then its numbers as the hex digits of
# their doubles (a text's codes, a logical's 0 and 1).
OCTAVE_DUMP = r"""
function dump(f, where, x)
  if isstruct(x)
    fprintf(f, '%s struct %dx%d\n', where, size(x, 1), size(x, 2));
    names = fieldnames(x);
    for k = 1:numel(names)
      dump(f, [where '.' names{k}], x.(names{k}));
    end
    return
  end
  fprintf(f, '%s %s %dx%d %d', where, class(x), size(x, 1), size(x, 2), iscomplex(x));
  x = double(x(:));
  if iscomplex(x)
    x = [real(x); imag(x)];
  end
  if ~isempty(x)
    fprintf(f, ' %s', cellstr(num2hex(x)){:});
  end
  fprintf(f, '\n');
end
"""


def dump(value, where="r"):
    """The lines OCTAVE_DUMP writes, of what the core's reader read."""
    if isinstance(value, dict):
        lines = [f"{where} struct 1x1"]
        for name, field in value.items():
            lines += dump(field, f"{where}.{name}")
        return lines
    if isinstance(value, str):
        codes = np.array([ord(c) for c in value], dtype=float)
        shape, kind, numbers = ((1, len(value)) if value else (0, 0)), "char", codes
    else:
        kind = {"b": "logical"}.get(value.dtype.kind, "double")
        shape, numbers = value.shape, value.reshape(-1, order="F")
    complex_part = np.iscomplexobj(numbers)
    if complex_part:
        numbers = np.concatenate([numbers.real, numbers.imag])
    digits = [f"{bits:016x}" for bits in np.ascontiguousarray(numbers, dtype=float).view(np.uint64)]
    return [" ".join([where, kind, f"{shape[0]}x{shape[1]}", str(int(complex_part))] + digits)]


def without_elapsed(lines):
    return [line for line in lines if not line.startswith("r.elapsed")]


def run_octave(script, module_dir, **environment):
    done = subprocess.run(["octave-cli", "--no-history", "--no-init-file", "--quiet", "--eval", script],
                          capture_output=True, text=True, timeout=600,
                          env=dict(os.environ, FEEDERSWEEP_OCTAVE_MODULE_DIR=str(module_dir), **environment))
    if done.returncode != 0:
        raise RuntimeError(f"Octave failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
    return done.stdout


@pytest.fixture(scope="module")
def octave_files(tmp_path_factory):
    """Each study of FILE_STUDIES saved by Python, then in Octave: the file
    loaded and dumped, the same study run by feedersweep_study with 'Output'
    and dumped, the Python file merged alone by feedersweep_merge and
    compared with Octave's result; and the fixtures dumped."""
    module_dir, why = octave_module_dir()
    if module_dir is None or not (module_dir / "feedersweep_engine.oct").is_file():
        pytest.skip(f"NOT RUN: {why or 'no feedersweep_engine.oct in ' + str(module_dir)}")
    folder = tmp_path_factory.mktemp("octave_files")
    for k, (_, loads, V0, options) in enumerate(FILE_STUDIES, 1):
        here = folder / f"study{k}"
        here.mkdir()
        feedersweep.study(Z, loads, V0, cases_of(loads), **options, output=here / "python.mat")
        write_doubles(here / "Z.bin", Z[:, None])
        if isinstance(loads, dict):
            write_doubles(here / "base.bin", loads["base"][:, None])
            write_doubles(here / "levels.bin", loads["Profile"][None, :])
            write_doubles(here / "sun.bin", loads["Add"][0]["Profile"][None, :])
            (here / "plan.m").write_text(PLAN_IN_OCTAVE)
        else:
            write_doubles(here / "loads.bin", loads.T)
        (here / "n.txt").write_text(str(cases_of(loads)))
        write_doubles(here / "V0.bin", V0.T if V0.ndim == 2 else V0[:, None])
        (here / "options.m").write_text(octave_options(options))
    script = OCTAVE_DUMP + textwrap.dedent(r"""
        warning('off', 'all');
        addpath(getenv('FEEDERSWEEP_OCTAVE_MODULE_DIR'));
        addpath(fullfile(getenv('FEEDERSWEEP_SOURCE'), 'tests', 'octave'));
        folder = getenv('FEEDERSWEEP_FILE_FOLDER');
        function x = read_doubles(file)
          f = fopen(file); raw = fread(f, Inf, 'double'); fclose(f);
          shape = raw(1:2).'; is_complex = raw(3); raw = raw(4:end);
          if is_complex
            x = reshape(complex(raw(1:2:end), raw(2:2:end)), shape);
          else
            x = reshape(raw, shape);
          end
        end
        for k = 1:str2double(getenv('FEEDERSWEEP_STUDIES'))
          here = fullfile(folder, sprintf('study%d', k));
          Z = read_doubles(fullfile(here, 'Z.bin'));
          V0 = read_doubles(fullfile(here, 'V0.bin'));
          n = str2double(fileread(fullfile(here, 'n.txt')));
          if exist(fullfile(here, 'plan.m'), 'file')
            eval(fileread(fullfile(here, 'plan.m')));
          else
            loads = read_doubles(fullfile(here, 'loads.bin'));
          end
          options = eval(fileread(fullfile(here, 'options.m')));
          own = feedersweep_study(Z, loads, V0, n, 'Progress', false, 'Output', fullfile(here, 'octave.mat'), options{:});
          f = fopen(fullfile(here, 'octave.txt'), 'w'); dump(f, 'r', own); fclose(f);
          x = load(fullfile(here, 'python.mat'));
          f = fopen(fullfile(here, 'loaded.txt'), 'w'); dump(f, 'r', x.r); fclose(f);
          merged = feedersweep_merge(fullfile(here, 'python.mat'));
          f = fopen(fullfile(here, 'merged.txt'), 'w');
          fprintf(f, '%d\n', isequaln(rmfield(merged, 'elapsed'), rmfield(own, 'elapsed')));
          fclose(f);
        end
        fixtures = dir(fullfile(getenv('FEEDERSWEEP_SOURCE'), 'tests', 'fixtures', 'saved_40febd9', '*.mat'));
        for k = 1:numel(fixtures)
          x = load(fullfile(fixtures(k).folder, fixtures(k).name));
          f = fopen(fullfile(folder, [fixtures(k).name '.txt']), 'w'); dump(f, 'r', x.r); fclose(f);
        end
        """)
    run_octave(script, module_dir, FEEDERSWEEP_FILE_FOLDER=str(folder), FEEDERSWEEP_STUDIES=str(len(FILE_STUDIES)),
               FEEDERSWEEP_SOURCE=str(SOURCE))
    return folder


def lines_of(file):
    return file.read_text().splitlines()


@pytest.mark.parametrize("k", range(1, len(FILE_STUDIES) + 1), ids=[s[0] for s in FILE_STUDIES])
def test_octave_loads_pythons_file_as_its_own_result(octave_files, k):
    here = octave_files / f"study{k}"
    own = without_elapsed(lines_of(here / "octave.txt"))
    loaded = without_elapsed(lines_of(here / "loaded.txt"))
    # Field by field, so that a failure names the first that differs.
    assert [line.split(" ")[0] for line in loaded] == [line.split(" ")[0] for line in own]
    for mine, theirs in zip(loaded, own):
        assert mine == theirs, mine.split(" ")[:4]
    assert lines_of(here / "merged.txt") == ["1"]


@pytest.mark.parametrize("k", range(1, len(FILE_STUDIES) + 1), ids=[s[0] for s in FILE_STUDIES])
def test_the_core_reads_octaves_output_file_whole(octave_files, k):
    here = octave_files / f"study{k}"
    read = dump(_feedersweep._load(os.fsencode(here / "octave.mat"), "r"))
    assert read == lines_of(here / "octave.txt")
    # And as a Study, the figures Python's own study gives.
    study = feedersweep.load(here / "octave.mat")
    python = feedersweep.load(here / "python.mat")
    for name in feedersweep.Study.__slots__:
        if name in ("elapsed",):
            continue
        mine, theirs = getattr(python, name), getattr(study, name)
        if isinstance(mine, dict):
            assert dump(mine) == dump(theirs), name
        elif mine is None:
            assert theirs is None, name
        else:
            assert np.asarray(mine).dtype == np.asarray(theirs).dtype, name
            assert np.asarray(mine).tobytes() == np.asarray(theirs).tobytes(), name


@pytest.mark.parametrize("name", ["slice-1-of-3.mat", "slice-2-of-3.mat"])
def test_octaves_compressed_files_read_whole(octave_files, name):
    path = SOURCE / "tests" / "fixtures" / "saved_40febd9" / name
    assert dump(_feedersweep._load(os.fsencode(path), "r")) == lines_of(octave_files / f"{name}.txt")


def test_a_saved_study_loads_back_to_the_bit(tmp_path):
    made = feedersweep.study(Z, HARD_LOADS, HARD_V0, 50, keep="SVI", output=tmp_path / "r.mat")
    back = feedersweep.load(tmp_path / "r.mat")
    for name in feedersweep.Study.__slots__:
        mine, theirs = getattr(made, name), getattr(back, name)
        if isinstance(mine, dict):
            assert dump(mine) == dump(theirs), name
        elif name == "elapsed":
            assert mine == theirs
        else:
            assert np.asarray(mine).dtype == np.asarray(theirs).dtype, name
            assert np.asarray(mine).shape == np.asarray(theirs).shape, name
            assert np.asarray(mine).tobytes() == np.asarray(theirs).tobytes(), name
    assert sorted(os.listdir(tmp_path)) == ["r.mat"]


HOSTILE = ["with spaces.mat", "it's \"quoted\".mat", "$(touch pwned).mat", "-rf.mat", "`id`; *.mat", "-"]


@pytest.mark.parametrize("name", HOSTILE)
def test_names_a_shell_would_take_apart_are_saved_by_their_exact_names(tmp_path, name):
    result = feedersweep.study(Z, LOADS[:3], FLAT, 3, output=tmp_path / name)
    assert os.listdir(tmp_path) == [name]
    assert feedersweep.load(tmp_path / name).losses.tobytes() == result.losses.tobytes()


def test_a_save_to_no_folder_makes_nothing(tmp_path):
    result = feedersweep.study(Z, LOADS, FLAT, 50)
    with pytest.raises(feedersweep.Error) as caught:
        feedersweep.save(result, tmp_path / "no folder" / "r.mat")
    assert caught.value.identifier == "feedersweep:study:outputFailed"
    assert "The result of cases 1..50 could not be saved as" in str(caught.value)
    assert "ENOENT" in str(caught.value)
    assert os.listdir(tmp_path) == []


def test_a_save_into_a_read_only_folder_makes_nothing(tmp_path):
    folder = tmp_path / "read only"
    folder.mkdir()
    folder.chmod(0o555)
    try:
        if os.access(folder, os.W_OK):
            pytest.skip("NOT RUN: this user writes into a read-only folder (root)")
        with pytest.raises(feedersweep.Error) as caught:
            feedersweep.study(Z, LOADS, FLAT, 50, output=folder / "r.mat")
        assert caught.value.identifier == "feedersweep:study:outputFailed"
        assert "EACCES" in str(caught.value)
        assert os.listdir(folder) == []
    finally:
        folder.chmod(0o755)


def test_a_save_stopped_midway_leaves_the_file_as_it_was(tmp_path):
    """A file size limit refuses the write after its first blocks, as a
    full disk would: the old file stays whole under its name, nothing
    beside it. In a child, whose limit ends with it."""
    target = tmp_path / "r.mat"
    target.write_bytes(b"the old result")
    program = textwrap.dedent(f"""
        import resource, signal, sys, numpy as np, feedersweep
        sys.path.insert(0, {str(SOURCE / 'python' / 'tests')!r})
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        result = feedersweep.study(np.full(34, 0.3 + 0.2j), np.full((20000, 35), 3e4 + 1e4j), np.full(35, 12660.0),
                                   20000, keep="V")
        resource.setrlimit(resource.RLIMIT_FSIZE, (4 << 20, resource.RLIM_INFINITY))
        try:
            feedersweep.save(result, {str(target)!r})
        except feedersweep.Error as error:
            print(error.identifier, error)
    """)
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("feedersweep:study:outputFailed "), done.stdout
    assert "cannot write it: beyond the largest file this process may write (EFBIG)" in done.stdout
    assert target.read_bytes() == b"the old result"
    assert os.listdir(tmp_path) == ["r.mat"]


# What no result holds, as Octave saves it; and files that are no study file.
REFUSED = [
    ("a sparse array", "r = struct('a', sparse(1));", "feedersweep:merge:fileValue", "a sparse array as r.a"),
    ("an int32 array", "r = struct('a', int32(1));", "feedersweep:merge:fileValue", "an integer array as r.a"),
    ("a single array", "r = struct('a', single(1));", "feedersweep:merge:fileValue", "a single array as r.a"),
    ("three dimensions", "r = struct('a', zeros(2, 2, 2));", "feedersweep:merge:fileValue",
     "an array of more than two dimensions as r.a"),
    ("a cell inside", "r = struct('a', {{1, int8(2)}});", "feedersweep:merge:fileValue", "an integer array as r.a{2}"),
    ("no variable r", "q = 1;", "feedersweep:merge:fileVariable", "holds no variable r"),
]


@pytest.fixture(scope="module")
def refused_files(tmp_path_factory):
    module_dir, why = octave_module_dir()
    if module_dir is None:
        pytest.skip(f"NOT RUN: {why}")
    folder = tmp_path_factory.mktemp("refused")
    script = "\n".join(f"{make} save('-v6', '{folder / f'file{k}.mat'}', '{'q' if 'q =' in make else 'r'}');"
                       for k, (_, make, _, _) in enumerate(REFUSED))
    run_octave(script, module_dir)
    return folder


@pytest.mark.parametrize("k", range(len(REFUSED)), ids=[r[0] for r in REFUSED])
def test_what_no_result_holds_is_refused_by_identifier(refused_files, k):
    _, _, identifier, words = REFUSED[k]
    with pytest.raises(feedersweep.Error) as caught:
        feedersweep.load(refused_files / f"file{k}.mat")
    assert caught.value.identifier == identifier
    assert words in str(caught.value)


@pytest.mark.parametrize("content, identifier", [(b"", "feedersweep:merge:fileFormat"),
                                                 (b"a text file, not a MAT file\n" * 10, "feedersweep:merge:fileFormat")])
def test_a_file_of_no_format_is_refused(tmp_path, content, identifier):
    (tmp_path / "x.mat").write_bytes(content)
    with pytest.raises(feedersweep.Error) as caught:
        feedersweep.load(tmp_path / "x.mat")
    assert caught.value.identifier == identifier
    with pytest.raises(feedersweep.Error) as caught:
        feedersweep.load(tmp_path / "none.mat")
    assert caught.value.identifier == "feedersweep:merge:fileRead"
