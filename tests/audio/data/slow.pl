:- multifile decision/2.
% The decision for 1600 ms takes 100 ms, two and a half frame periods of 40 ms.
decision(1600, [('Camera', 1)]) :- sleep(0.1).
