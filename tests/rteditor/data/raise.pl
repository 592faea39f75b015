:- multifile decision/2.
% A decision that is no list of pairs.
decision(_, 42).
