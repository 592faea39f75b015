:- multifile decision/2.
% Camera 2 from 120 ms on; between 40 and 120 ms the goal fails (no decision).
decision(T, none) :- T >= 40, T < 120.
decision(T, [('Camera', 2)]) :- T >= 120.
