:- multifile decision/2.
% Fine until the decision for 120 ms, which raises.
decision(120, _) :- X = foo, _ is X + 1.
