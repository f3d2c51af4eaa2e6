function varargout = feedersweep(varargin)
%FEEDERSWEEP  Load flow of a fixed 35-node radial feeder, many cases per call.
%   [S, V, I, passes, change] = FEEDERSWEEP(Z, spare, loads, V0, n) solves
%   the balanced three-phase load flow of one fixed radial distribution
%   feeder (35 nodes, 34 branches, constant-power loads) by the
%   forward-backward sweep, for n cases at once, one case per column.
%   FEEDERSWEEP(Z, spare, loads, V0, n, threads) solves them on worker
%   threads; the results are the same for any number of threads.
%
%   Inputs (full double arrays, real or complex; read by linear position
%   only, so a 1 x 70 loads equals a 35 x 2 one; extra elements are ignored):
%     Z      at least 34 elements  series impedance of each branch, ohm per
%                                  phase; element b+1 is branch b
%     spare  any size, also []     per-branch values that change nothing
%     loads  35 x n                node loads, VA three-phase (complex:
%                                  P + jQ); row 1 is the source node
%     V0     35 x 1 or 35 x n      start voltages, V line to line; row 1 of
%                                  each column is the source voltage, kept
%                                  fixed; exactly 35 elements serve every
%                                  case (the usual flat start, given once)
%     n      real scalar           number of cases, truncated toward zero
%     threads  optional scalar     an upper bound. 1 (default): no thread
%                                  is started; 0: up to one per hardware
%                                  thread the process may use; k: up to k
%                                  (at most 256). A call starts no more
%                                  threads than its cases can feed, 128
%                                  cases each: below 256 cases it always
%                                  runs on the calling thread alone. The
%                                  threads are kept, asleep, for later
%                                  calls, until clear feedersweep
%
%   Outputs (outputs 4 and 5 are made only when requested):
%     S       35 x n complex  power entering each node from its feeding
%                             branch, VA three-phase: its load, all below
%                             it and the losses below it; S(1,:) is the
%                             total drawn from the source
%     V       35 x n complex  node voltages, V line to line
%     I       34 x n complex  branch currents, line A, parent to child;
%                             row b+1 is branch b
%     passes  1 x n           passes each case ran, 1 to 100
%     change  1 x n           largest change of any node voltage in the
%                             last pass, V (0 when that pass reproduced
%                             every voltage; NaN when a change is not a
%                             number)
%
%   The feeder. Nodes 0-34 (rows 1-35), node 0 the source. Branch b joins
%   a parent node to a child node:
%     branches   parent   children
%     0          0        1
%     1-3        1        2, 3, 18
%     4-8        3        4, 14, 15, 16, 17
%     9-17       4        5-13
%     18-24      18       19, 29-34
%     25-33      19       20-28
%
%   How a case ends. Each pass runs a backward sweep (branch currents and
%   powers toward the source) and a forward sweep (voltage drops away from
%   it). The iteration stops when no power, voltage or current changed by
%   more than 1e-15 (absolute, in the units above) in the last pass, or
%   after 100 passes, and returns the values of the last pass. No warning
%   or error tells a case that settled from one that did not: read passes
%   and change. With real-world magnitudes the 1e-15 test only passes when
%   a pass reproduces every value exactly, so a settled case may still run
%   all 100 passes while its last bits swing; its change is then near the
%   rounding of its voltages (below 1e-6 V at distribution voltages). A
%   case that did not settle (an overloaded feeder) shows a change of volts
%   or more, and one whose values are not numbers (a zero start voltage)
%   shows NaN. Flag both:
%     notSettled = ~(change < 1e-6);
%
%   Errors. Bad calls are refused before anything is computed; nothing of
%   the caller's changes and the session goes on.
%     feedersweep:nargin       not five or six inputs
%     feedersweep:nargout      more than five outputs requested
%     feedersweep:inputClass   inputs 1-4 not full (non-sparse) double
%     feedersweep:inputSize    Z with fewer than 34 elements; loads with
%                              fewer than 35*n; V0 with fewer than 35*n
%                              and not exactly 35
%     feedersweep:count        n not a real numeric scalar, or NaN,
%                              infinite, negative or above 2147483647
%                              after truncation
%     feedersweep:threads      threads not a whole number of 0 or more
%     feedersweep:cpu          this build needs AVX2 and FMA, which the
%                              processor lacks
%     feedersweep:outOfMemory  memory ran out; all of the call is released
%     feedersweep:internal     any other failure inside the module
%
%   A running call cannot be interrupted: Ctrl-C takes effect when it
%   returns. A very long batch is better split into calls of some tens of
%   thousands of cases (feedersweep_study does that, with progress), which
%   also keeps the outputs of one call small.
%
%   Example: 24 hours of a feeder whose every node takes 50-100 kVA.
%     Z = complex(0.3 + 0.4 * rand(34, 1), 0.4 * rand(34, 1));   % ohm
%     peak = [0; (50e3 + 50e3 * rand(34, 1)) * (0.95 + 0.31i)]; % VA
%     level = 0.6 + 0.4 * sin(pi * (0:23) / 23);
%     [S, V, I, passes, change] = feedersweep(Z, [], peak * level, ...
%                                             12660 * ones(35, 1), 24);
%     lowest = min(abs(V)) / 12660;        % per unit, each hour
%     losses = real(S(1, :) - sum(peak * level)) / 1e3;  % kW
%     notSettled = find(~(change < 1e-6)); % hours to look at
%
%   See also FEEDERSWEEP_STUDY, FEEDERSWEEP_CASES, FEEDERSWEEP_MERGE, FEEDERSWEEP_SUMMARY.

% This file holds the help text only. The compiled module beside it takes
% precedence when feedersweep is called; this code runs only without one.
error('feedersweep:notBuilt', ['The feedersweep module for this platform is not on the path ', ...
      '(%s). Build it with build_feedersweep, or put the folder that holds it on the path.'], ...
      mfilename('fullpath'));
