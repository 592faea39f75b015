init :- atom_length(X, X).
