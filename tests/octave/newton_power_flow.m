function [V, I, S, iterations] = newton_power_flow(Z, load, sourceVoltage)
%NEWTON_POWER_FLOW  Load flow of the fixed feeder by Newton-Raphson: the
%   test suite's independent reference for feedersweep.
%   [V, I, S] = NEWTON_POWER_FLOW(Z, LOAD, SOURCEVOLTAGE) solves one case:
%   Z 34 x 1 (ohm per phase), LOAD 35 x 1 (VA, three-phase, constant power),
%   SOURCEVOLTAGE the fixed source voltage (V, line to line, complex). It
%   returns node voltages V (35 x 1, V line to line), branch currents I
%   (34 x 1, line A, flowing from parent to child) and node powers S (35 x 1,
%   VA: the power entering each node from its feeding branch, and at the
%   source the load there plus all that branch 0 carries), as feedersweep
%   defines its outputs.
%
%   The case is solved in per unit on a 1 MVA base at the source voltage,
%   in polar coordinates with a sparse Jacobian, until no correction of a
%   voltage angle (rad) or magnitude (pu) exceeds 1e-13.

branches = feeder_branches() + 1;  % 1-based rows
parent = branches(:, 1);
child = branches(:, 2);
nodes = 35;
baseVoltage = abs(sourceVoltage);
basePower = 1e6;
baseImpedance = baseVoltage^2 / basePower;
baseCurrent = basePower / (sqrt(3) * baseVoltage);

y = 1 ./ (Z(:) / baseImpedance);
Y = sparse([parent; child; parent; child], [parent; child; child; parent], [y; y; -y; -y], nodes, nodes);
injection = -load(:) / basePower;
pq = (2:nodes)';
n = numel(pq);

magnitude = ones(nodes, 1);
angle = repmat(atan2(imag(sourceVoltage), real(sourceVoltage)), nodes, 1);
magnitude(1) = 1;
v = magnitude .* exp(1i * angle);
converged = false;
for iterations = 1:30
    current = Y * v;
    mismatch = v .* conj(current) - injection;
    % Derivatives of the complex node powers by angle and by magnitude.
    Dv = spdiags(v, 0, nodes, nodes);
    Dunit = spdiags(v ./ abs(v), 0, nodes, nodes);
    dByAngle = 1i * Dv * conj(spdiags(current, 0, nodes, nodes) - Y * Dv);
    dByMagnitude = Dv * conj(Y * Dunit) + conj(spdiags(current, 0, nodes, nodes)) * Dunit;
    J = [real(dByAngle(pq, pq)), real(dByMagnitude(pq, pq)); imag(dByAngle(pq, pq)), imag(dByMagnitude(pq, pq))];
    step = -(J \ [real(mismatch(pq)); imag(mismatch(pq))]);
    angle(pq) = angle(pq) + step(1:n);
    magnitude(pq) = magnitude(pq) + step(n + 1:end);
    v = magnitude .* exp(1i * angle);
    if max(abs(step)) <= 1e-13
        converged = true;
        break
    end
end
if ~converged
    error('newton_power_flow:notConverged', 'Newton-Raphson did not converge in %d iterations.', iterations);
end

iPerUnit = (v(parent) - v(child)) ./ (Z(:) / baseImpedance);
sPerUnit = zeros(nodes, 1);
sPerUnit(child) = v(child) .* conj(iPerUnit);
sPerUnit(1) = -injection(1) + v(1) * conj(iPerUnit(1));
V = v * baseVoltage;
I = iPerUnit * baseCurrent;
S = sPerUnit * basePower;
end
